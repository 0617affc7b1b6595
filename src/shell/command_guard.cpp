#include "shell/command_guard.hpp"

#include <exception>

#include "log/log_init.hpp"

namespace zelvora_lab::shell {

namespace {

void answer_thrown(const CommandCall& call, const std::string& what, const Reply& reply) {
    log_init::error("zelvora_lab::shell", "command handler threw",
                    {{"command", call.name}, {"error", what}});
    reply.err("command " + call.name + " failed: " + what);
}

} // namespace

bool run_guarded(const CommandHandler& handler, const CommandCall& call, const Reply& reply) {
    try {
        return handler(call, reply);
    } catch (const std::exception& e) {
        answer_thrown(call, e.what(), reply);
    } catch (...) {
        answer_thrown(call, "an exception of unknown type", reply);
    }
    return true;
}

} // namespace zelvora_lab::shell
