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

} // namespace zelvora_lab::shell
