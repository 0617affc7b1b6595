#pragma once
// The application configuration: the fixed description of the application that the shell is
// built from. Built once at start on the application context thread; read-only afterwards.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace zelvora_lab::app {

struct WindowDef {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool focus = true;
    bool centered = false;
    bool always_on_top = false;
    bool drag_drop = true;
};

/// One grant of the permission set: commands allowed to pages in the named windows, served
/// from the named origins ("*" matches any port).
struct PermissionGrant {
    std::vector<std::string> windows;
    std::vector<std::string> remote_origins;
    bool local_origin = true;
    std::vector<std::string> permissions; // "allow-<command with - for _>" and the shell's own
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::string package_name;
    std::string description;
    std::vector<std::string> package_icons;
    std::vector<std::uint8_t> window_icon_rgba; // 32 x 32 RGBA
    int window_icon_size = 32;
    std::vector<WindowDef> windows; // created at start
    bool inject_page_object = true;
    std::string content_security_policy;
    std::vector<PermissionGrant> grants;
    std::vector<std::string> page_files; // relative to the host source folder, "../..."
};

/// The sixteen host commands, in declared order: the names of the command dispatcher's table
/// (app/commands.cpp), so the permission set and the dispatcher cannot drift apart.
const std::vector<std::string>& host_command_names();
/// "allow-" + the command name with every "_" replaced by "-" (deny: "deny-").
std::string permission_name(std::string_view prefix, std::string_view command);
/// The shell's command origin over http, named in the content security policy.
inline constexpr const char* k_shell_ipc_origin = "http://ipc.localhost";

/// Builds the configuration; fails only on a fault of the build (a fixed text that does not
/// parse).
Result<AppConfig> build_config();

/// Whether an origin ("http://127.0.0.1:5173") matches a pattern ("http://127.0.0.1:*").
bool origin_matches(std::string_view pattern, std::string_view origin);

} // namespace zelvora_lab::app
