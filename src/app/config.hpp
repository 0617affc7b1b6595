#pragma once
// The application configuration: the fixed description of the application that the shell is
// built from. Built once at start on the application context thread; read-only afterwards.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"
#include "util/result.hpp"

namespace zelvora_lab::app {

/// The shell's part (windows, icon, content policy, permission set) and the product's own
/// description; the shell is made from the first.
struct AppConfig : shell::ShellConfig {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::string package_name;
    std::string description;
    std::vector<std::string> package_icons;
    bool inject_page_object = true;
    std::vector<std::string> page_files; // relative to the host source folder, "../..."
};

/// The sixteen host commands, in declared order: the names of the command dispatcher's table
/// (app/commands.cpp), so the permission set and the dispatcher cannot drift apart.
const std::vector<std::string>& host_command_names();
/// The shell's command origin over http, named in the content security policy.
inline constexpr const char* k_shell_ipc_origin = "http://ipc.localhost";

/// Builds the configuration; fails only on a fault of the build (a fixed text that does not
/// parse).
Result<AppConfig> build_config();

} // namespace zelvora_lab::app
