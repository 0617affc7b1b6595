// A repeated failure is logged once per reason, and its end once, with the attempts it took.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "log/failure_log.hpp"
#include "support/server_fixture.hpp"

using zelvora_lab::log_init::FailureLog;
using zelvora_lab::log_init::Level;

TEST(FailureLog, OneLinePerReasonAndOneForTheRecovery) {
    auto& log = zl_test::LogCapture::instance();
    if (!log.available())
        GTEST_SKIP() << "a logger was installed before";
    FailureLog failures("zelvora_lab::test::writes");
    log.mark();
    struct Step {
        const char* reason; // none: a success
        bool written;
    } steps[] = {
        {nullptr, false},    // nothing failed yet: nothing to tell
        {"full", true},      // the first failure
        {"full", false},     // the same again
        {"full", false},     //
        {"read-only", true}, // a new reason
        {"full", true},      // and another
        {nullptr, true},     // back, after five failed attempts
        {nullptr, false},    // still fine
        {"full", true},      // the same reason after a recovery is new
    };
    for (const auto& s : steps) {
        const bool written = s.reason ? failures.failed(Level::error, s.reason,
                                                        std::string("write failed: ") + s.reason)
                                      : failures.succeeded("written again");
        EXPECT_EQ(written, s.written) << (s.reason ? s.reason : "success");
    }
    failures.reset();
    EXPECT_TRUE(failures.failed(Level::warn, "full", "after a reset"));

    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j["fields"].value("log.target", "") == "zelvora_lab::test::writes") {
            lines.push_back(j["level"].get<std::string>() + " " + j["msg"].get<std::string>());
            EXPECT_EQ(j["fields"].value("log.file", ""), "tests/host/log/failure_log_test.cpp")
                << "the caller is the origin, named within the source tree";
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "error write failed: full",
                         "error write failed: read-only",
                         "error write failed: full",
                         "info written again (after 5 failed attempts)",
                         "error write failed: full",
                         "warn after a reset",
                     }));
}
