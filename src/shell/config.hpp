#pragma once
// What the shell is built from: the windows made at start, their icon and content policy, and
// the permission set that every page-to-host call is checked against. The application fills it
// in (as the shell's part of its own configuration); read-only once the shell is made.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora_lab::shell {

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
    /// Esc leaves full screen and F11 enters and leaves it, whatever in the page has the focus.
    /// Esc reaches the page as usual while the window is not full screen.
    bool fullscreen_keys = false;
    /// F11 in this window enters and leaves the full screen of the window so labelled (empty:
    /// none); Esc stays with the page.
    std::string fullscreen_of;
    /// Opens beside the window so labelled, inside the work area of its screen (empty: where
    /// the window system puts it).
    std::string beside;
    /// The width of that window's right side this one keeps clear wherever the screen leaves
    /// room for it (the other window's page keeps its buttons there), when it opens and when it
    /// is resized.
    int beside_clear = 0;
};

/// One grant of the permission set: commands allowed to pages in the named windows, served
/// from the named origins ("*" matches any port).
struct PermissionGrant {
    std::vector<std::string> windows;
    std::vector<std::string> remote_origins;
    bool local_origin = true;
    std::vector<std::string> permissions; // "allow-<command with - for _>" and the shell's own
};

struct ShellConfig {
    std::vector<std::uint8_t> window_icon_rgba; // window_icon_size squared, RGBA
    int window_icon_size = 32;
    std::vector<WindowDef> windows; // created at start
    std::string content_security_policy;
    std::vector<PermissionGrant> grants;
    /// The application's own command names: a call of one is checked as its "allow-" name; a
    /// call of any other name as the shell's group "core:app:default", so that a page allowed
    /// to call commands hears that an unknown one is not found.
    std::vector<std::string> commands;
};

/// `prefix` + "-" + the command name with every "_" replaced by "-" ("allow-open-url").
std::string permission_name(std::string_view prefix, std::string_view command);

/// Whether an origin ("http://127.0.0.1:5173") matches a pattern ("http://127.0.0.1:*").
bool origin_matches(std::string_view pattern, std::string_view origin);

} // namespace zelvora_lab::shell
