#pragma once
// The guards at the shell's C boundary: the toolkit calls the shell from C frames, which no
// exception may pass through. `run_guarded` is the one way a shell runs the application's
// command handler: a throw is logged and answered to the page as the call's error. `caught`
// runs any other callback's body: a throw is logged and goes no further.
//
// Threads: as the guarded code's, the main thread.
#include <exception>
#include <string_view>

#include "shell/shell.hpp"

namespace zelvora_lab::shell {

/// Runs `handler` for `call`; false when it does not know the command. A throw counts as
/// handled: it is logged, and `reply` answers "command <name> failed: <what>" unless the
/// handler answered before it threw.
bool run_guarded(const CommandHandler& handler, const CommandCall& call, const Reply& reply);

/// Logs that `what` threw `error` ("<what> threw", error level).
void log_thrown(std::string_view what, std::string_view error) noexcept;

/// The text of the exception being handled, or "an exception of unknown type".
std::string thrown_text();

/// Runs `body`; a throw is logged as "<what> threw" and returns false.
template <typename F> bool caught(std::string_view what, F&& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        log_thrown(what, thrown_text());
    }
    return false;
}

} // namespace zelvora_lab::shell
