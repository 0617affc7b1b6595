#pragma once
// The one way a shell runs the application's command handler: nothing the handler throws gets
// past it, since the shell's own callers are the toolkit's C frames. A throw is logged and
// answered to the page as the call's error.
//
// Threads: as the handler's, the main thread.
#include "shell/shell.hpp"

namespace zelvora_lab::shell {

/// Runs `handler` for `call`; false when it does not know the command. A throw counts as
/// handled: it is logged, and `reply` answers "command <name> failed: <what>" unless the
/// handler answered before it threw.
bool run_guarded(const CommandHandler& handler, const CommandCall& call, const Reply& reply);

} // namespace zelvora_lab::shell
