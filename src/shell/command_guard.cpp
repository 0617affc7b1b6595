/*
 * Turns exceptions into log records and error replies, reading the message by rethrowing the one
 * in flight.
 */
#include "shell/command_guard.hpp"

#include <exception>
#include <string>

#include "log/log_init.hpp"

namespace zelvora_lab::shell {

std::string thrown_text() {
    try {
        // Works only inside a catch block: with no exception being handled, `throw;` terminates
        // the process.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

void log_thrown(std::string_view what, std::string_view error) noexcept {
    try {
        log_init::error("zelvora_lab::shell", std::string(what) + " threw",
                        {{"error", std::string(error)}});
    } catch (...) {
        // Nothing is left to tell it with.
    }
}

bool run_guarded(const CommandHandler& handler, const CommandCall& call, const Reply& reply) {
    try {
        return handler(call, reply);
    } catch (...) {
        const std::string what = thrown_text();
        log_init::error("zelvora_lab::shell", "command handler threw",
                        {{"command", call.name}, {"error", what}});
        reply.err("command " + call.name + " failed: " + what);
    }
    // True after a throw as well, since false would make the caller answer "not found" on top.
    return true;
}

} // namespace zelvora_lab::shell
