#pragma once
// The popup of a page's <select>, built by the shell: every label is shown as plain text, so an
// option group named "2D Spirals & Fractals" reads as written (the web view's own popup takes a
// group's label as markup and stops at the "&").
//
// Threads: the main thread only.
#include <webkit2/webkit2.h>

namespace zelvora_lab::shell {

/// Shows the view's option menus through the shell's popup from now on.
void handle_option_menus(WebKitWebView* view);

/// Has every window of the process drawn again, whole, each time `menu` (a menu bar's submenu
/// or a popup) has left the screen: the area it covered must not keep its picture, whether a
/// compositor or the window system's exposure repairs it or not.
void redraw_windows_when_closed(GtkWidget* menu);

} // namespace zelvora_lab::shell
