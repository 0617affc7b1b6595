#pragma once
// The native open and save panels of the files API, as GTK file choosers.
//
// Threads: `show` may be called from any thread (the files API calls it from a runtime worker);
// every GTK call is posted to the main thread. A panel is shown with gtk_native_dialog_show and
// answered from its "response" signal, so no nested main loop runs while it is open: page
// messages arriving meanwhile are handled in order by the one loop. The hide function may also
// be called from any thread.
#include <memory>

#include "api/files.hpp"
#include "shell/shell.hpp"

namespace zelvora_lab::shell {

/// The shell's file panel; install it with api::files::set_file_panel.
std::shared_ptr<api::files::FilePanel> make_gtk_file_panel(Shell& shell);

/// "*.[sS][vV][gG]" for "svg": the chooser's patterns are case-sensitive, file names are not.
std::string case_free_pattern(std::string_view extension);

} // namespace zelvora_lab::shell
