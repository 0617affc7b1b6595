#pragma once
// The application's native menu: the tree (application, File and Edit submenus), its install
// into the shell, the click handling (Quit ends the application, every other item of the
// program's own is forwarded to the pages as the event "menu"), and the two check-item slots
// that the page sets through host commands.
//
// Threads: `install` and `handle_click` run on the main thread. The two setters may be called
// from any command handler; each slot has its own lock, held while the handle is read and the
// mark is set; the two slots never lock together.
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace zelvora_lab::menu {

enum class Kind { item, check, separator, standard };
/// The platform's standard items that exist here: Hide minimises the window; the four edit
/// items act on the webview's editing commands.
enum class Standard { none, hide, cut, copy, paste, select_all };

struct Entry {
    Kind kind = Kind::item;
    std::string text;  // "" for separators; the standard items use the toolkit's own label
    std::string id;    // the program's own items and checks
    std::string accel; // toolkit accelerator syntax, "<Primary>e"; "" for none
    Standard standard = Standard::none;
};

struct Submenu {
    std::string title;
    std::vector<Entry> entries;
};

/// The whole tree, in display order.
const std::vector<Submenu>& tree();

/// Builds the menu in the shell, fills the two check slots and registers the click handler.
Result<void> install(shell::Shell& shell);

/// The click handler: "quit" removes the crash-recovery file and exits with code 0; every other
/// id goes to every window as the event "menu" with the id as payload.
void handle_click(shell::Shell& shell, std::string_view id);

Result<void> set_math_mode_check(bool on);
Result<void> set_agent_feed_check(bool on);

namespace detail {
/// Empties both slots (tests of the "not initialised" answers).
void clear_slots();
} // namespace detail

} // namespace zelvora_lab::menu
