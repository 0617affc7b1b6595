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

#include "shell/menu.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace zelvora_lab::menu {

// The menu's vocabulary is the shell's.
using shell::menu::Entry;
using shell::menu::Kind;
using shell::menu::Standard;
using shell::menu::Submenu;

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
