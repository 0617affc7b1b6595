// A command handler that throws: the shell answers the page with the error and goes on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_shell.hpp"

namespace {

using json = nlohmann::json;
using zelvora_lab::shell::CommandCall;
using zelvora_lab::shell::Reply;

// Sends calls through one fake shell whose handler throws in several ways, and compares each
// outcome as a line of text. The same shell serves the whole table, so the last row, a plain
// answer, also shows that the exceptions before it left the shell working.
TEST(CommandGuard, AThrowingHandlerIsAnsweredWithItsErrorAndTheShellGoesOn) {
    zl_test::FakeShell shell;
    shell.set_command_handler([](const CommandCall& call, Reply reply) -> bool {
        if (call.name == "throws")
            throw std::runtime_error("the body broke");
        if (call.name == "throws_other")
            throw 7;
        // The first answer stands: an exception thrown after it must not turn it into an error.
        if (call.name == "answers_then_throws") {
            reply.ok("kept");
            throw std::logic_error("too late");
        }
        reply.ok(call.name);
        return true;
    });
    struct {
        const char* cmd;
        const char* got;
    } cases[] = {
        {"throws", "command throws failed: the body broke"},
        {"throws_other", "command throws_other failed: an exception of unknown type"},
        {"answers_then_throws", "answered \"kept\""},
        {"fine", "answered \"fine\""},
    };
    for (const auto& c : cases) {
        auto r = shell.call(c.cmd, json::object());
        EXPECT_EQ(r ? "answered " + r->dump() : r.error(), c.got) << c.cmd;
    }
}

} // namespace
