#pragma once
// The vocabulary of a native menu as the shell builds it: submenus of entries, each an item or
// a check item of the program's own (by id), a separator, or one of the platform's standard
// items. The application decides the tree; the shell shows it in every window.
#include <string>
#include <vector>

namespace zelvora_lab::shell::menu {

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

} // namespace zelvora_lab::shell::menu
