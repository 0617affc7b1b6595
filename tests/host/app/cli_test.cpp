/*
 * Checks how command-line arguments and environment variables become options, both in-process and
 * through the built binary. The table test calls parse_args with a lookup function over a map, so
 * the real environment plays no part. A parse result either carries options, meaning the program
 * should run, or none, with exit code 0 for printed help or version text and 2 for a refusal. The
 * later tests start the binary with run_process and read its exit code, output and error stream,
 * which shows that refusals come before logging and start-up failures after it.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/args.hpp"
#include "support/process.hpp"

using zelvora_lab::app::Args;
using zelvora_lab::app::parse_args;

namespace {

// One row of the table. argv leaves out the program name, which the loop puts in front, and env is
// the whole environment the parser sees. An exit code of 2 also turns on the checks of the error
// text.
struct CliCase {
    const char* name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    int exit_code;              // 0 with args = run; 0 without = help/version printed
    std::optional<Args> expect; // when the parse yields options
};

// The values are passed on by position, so the parameter order here must follow that of Args.
Args make(bool headless, std::uint32_t clicks, std::string mode, std::string matrix,
          std::uint64_t timeout) {
    return Args{headless, clicks, std::move(mode), std::move(matrix), timeout};
}

// What the parser yields when nothing is given. The help test below looks for the same 300 and
// system-path, so a changed default has to be changed there too.
const Args k_defaults = make(false, 5, "system-path", "default", 300);

} // namespace

// A value on the command line wins over the environment, and the environment wins over the
// default. An empty text counts as given: "--calibration-mode=" yields an empty mode even with
// CALIBRATION_MODE set. Numbers do not allow this, so an empty click count is refused. A value is
// split off at the first equals sign, hence "--calibration-mode==a b" gives "=a b".
TEST(Cli, TableOfCases) {
    // The number rows sit on the edges of the types. Clicks are 32 bits wide, so 4294967295 passes
    // and 4294967296 is refused; the timeout is 64 bits wide and ends at 18446744073709551615. One
    // leading plus is accepted, but a lone plus, two signs or a minus are not. HEADLESS takes the
    // words true and false, not 1 or yes. Repeating an option is an error and does not let the
    // last one win.
    const std::vector<CliCase> cases = {
        {"no arguments", {}, {}, 0, k_defaults},
        {"HEADLESS=true",
         {},
         {{"HEADLESS", "true"}},
         0,
         make(true, 5, "system-path", "default", 300)},
        {"HEADLESS=false", {}, {{"HEADLESS", "false"}}, 0, k_defaults},
        {"HEADLESS=1", {}, {{"HEADLESS", "1"}}, 2, std::nullopt},
        {"HEADLESS=yes", {}, {{"HEADLESS", "yes"}}, 2, std::nullopt},
        {"flag wins over env",
         {"--headless"},
         {{"HEADLESS", "false"}},
         0,
         make(true, 5, "system-path", "default", 300)},
        {"option wins over env",
         {"--calibration-clicks", "9"},
         {{"CALIBRATION_CLICKS", "3"}},
         0,
         make(false, 9, "system-path", "default", 300)},
        {"env clicks",
         {},
         {{"CALIBRATION_CLICKS", "3"}},
         0,
         make(false, 3, "system-path", "default", 300)},
        {"env clicks malformed", {}, {{"CALIBRATION_CLICKS", "three"}}, 2, std::nullopt},
        {"env timeout out of range",
         {},
         {{"HEADLESS_TIMEOUT_SEC", "18446744073709551616"}},
         2,
         std::nullopt},
        {"clicks -1", {"--calibration-clicks", "-1"}, {}, 2, std::nullopt},
        {"clicks =-1", {"--calibration-clicks=-1"}, {}, 2, std::nullopt},
        {"clicks 2^32", {"--calibration-clicks", "4294967296"}, {}, 2, std::nullopt},
        {"clicks max",
         {"--calibration-clicks", "4294967295"},
         {},
         0,
         make(false, 4294967295u, "system-path", "default", 300)},
        {"clicks +5",
         {"--calibration-clicks", "+5"},
         {},
         0,
         make(false, 5, "system-path", "default", 300)},
        {"clicks =+5",
         {"--calibration-clicks=+5"},
         {},
         0,
         make(false, 5, "system-path", "default", 300)},
        {"env clicks +3",
         {},
         {{"CALIBRATION_CLICKS", "+3"}},
         0,
         make(false, 3, "system-path", "default", 300)},
        {"timeout +0",
         {"--headless-timeout-sec", "+0"},
         {},
         0,
         make(false, 5, "system-path", "default", 0)},
        {"clicks + alone", {"--calibration-clicks", "+"}, {}, 2, std::nullopt},
        {"clicks ++5", {"--calibration-clicks", "++5"}, {}, 2, std::nullopt},
        {"clicks +-5", {"--calibration-clicks", "+-5"}, {}, 2, std::nullopt},
        {"clicks +2^32", {"--calibration-clicks", "+4294967296"}, {}, 2, std::nullopt},
        {"timeout x", {"--headless-timeout-sec", "x"}, {}, 2, std::nullopt},
        {"timeout 0",
         {"--headless-timeout-sec", "0"},
         {},
         0,
         make(false, 5, "system-path", "default", 0)},
        {"timeout u64 max",
         {"--headless-timeout-sec", "18446744073709551615"},
         {},
         0,
         make(false, 5, "system-path", "default", 18446744073709551615ull)},
        {"free mode text",
         {"--calibration-mode", "anything goes"},
         {},
         0,
         make(false, 5, "anything goes", "default", 300)},
        {"empty matrix",
         {"--calibration-matrix", ""},
         {},
         0,
         make(false, 5, "system-path", "", 300)},
        {"empty mode", {"--calibration-mode", ""}, {}, 0, make(false, 5, "", "default", 300)},
        {"mode= empty", {"--calibration-mode="}, {}, 0, make(false, 5, "", "default", 300)},
        {"matrix= empty", {"--calibration-matrix="}, {}, 0, make(false, 5, "system-path", "", 300)},
        {"both = empty, env ignored",
         {"--calibration-mode=", "--calibration-matrix="},
         {{"CALIBRATION_MODE", "mic-path"}, {"CALIBRATION_MATRIX", "quick"}},
         0,
         make(false, 5, "", "", 300)},
        {"mode= keeps the rest",
         {"--calibration-mode==a b"},
         {},
         0,
         make(false, 5, "=a b", "default", 300)},
        {"env mode empty", {}, {{"CALIBRATION_MODE", ""}}, 0, make(false, 5, "", "default", 300)},
        {"clicks= empty", {"--calibration-clicks="}, {}, 2, std::nullopt},
        {"env mode",
         {},
         {{"CALIBRATION_MODE", "mic-path"}, {"CALIBRATION_MATRIX", "quick"}},
         0,
         make(false, 5, "mic-path", "quick", 300)},
        {"missing value", {"--calibration-mode"}, {}, 2, std::nullopt},
        {"value is an option", {"--calibration-mode", "--headless"}, {}, 2, std::nullopt},
        {"unknown option", {"--bogus"}, {}, 2, std::nullopt},
        {"positional", {"extra"}, {}, 2, std::nullopt},
        {"flag twice", {"--headless", "--headless"}, {}, 2, std::nullopt},
        {"option twice",
         {"--calibration-clicks", "1", "--calibration-clicks", "2"},
         {},
         2,
         std::nullopt},
        {"flag with value", {"--headless=true"}, {}, 2, std::nullopt},
        {"version", {"--version"}, {}, 0, std::nullopt},
        {"help", {"--help"}, {}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the row's name to every failure reported in this pass, since all rows share the
        // same checks.
        SCOPED_TRACE(c.name);
        // The program is given with its full path, yet the usage line checked below must show the
        // bare name zelvora-lab.
        std::vector<std::string> argv = {"/opt/zl/zelvora-lab"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        // A name missing from the map reads as unset, while one mapped to "" reads as set but
        // empty; the "env mode empty" row depends on that difference.
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end())
                return std::nullopt;
            return it->second;
        };
        auto r = parse_args(argv, env);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.expect) {
            if (!r.args.has_value()) { // the next case still runs
                ADD_FAILURE() << "no options: " << r.err;
                continue;
            }
            // Comparing field by field makes a failure name the option concerned. A field added to
            // Args needs its own line here, or the table will not check it.
            EXPECT_EQ(r.args->headless, c.expect->headless);
            EXPECT_EQ(r.args->calibration_clicks, c.expect->calibration_clicks);
            EXPECT_EQ(r.args->calibration_mode, c.expect->calibration_mode);
            EXPECT_EQ(r.args->calibration_matrix, c.expect->calibration_matrix);
            EXPECT_EQ(r.args->headless_timeout_sec, c.expect->headless_timeout_sec);
        } else {
            // Rows for help, version and refusals must yield no options, so a caller cannot go on
            // to run with them.
            EXPECT_FALSE(r.args.has_value());
        }
        if (c.exit_code == 2) {
            // the parser's report: the error, a usage line naming the program, a pointer to help
            EXPECT_NE(r.err.find("error:"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("Usage: zelvora-lab"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
            // A refusal is written to the error text alone, leaving standard output empty for
            // scripts that read it.
            EXPECT_TRUE(r.out.empty());
        }
    }
}

TEST(Cli, HelpTexts) {
    // Reports every variable as unset, so the help texts are produced from the arguments alone.
    auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    auto short_help = parse_args({"zelvora-lab", "-h"}, none).out;
    auto long_help = parse_args({"zelvora-lab", "--help"}, none).out;
    EXPECT_NE(short_help.find("Zelvora Lab — audio-reactive fractal art studio"),
              std::string::npos);
    // The word "unattended" tells the two texts apart: -h gives the short help without it and
    // --help the long one with it.
    EXPECT_EQ(short_help.find("unattended"), std::string::npos);
    EXPECT_NE(long_help.find("unattended"), std::string::npos);
    for (const char* needle :
         {"--headless", "--calibration-clicks", "--calibration-mode", "--calibration-matrix",
          "--headless-timeout-sec", "HEADLESS_TIMEOUT_SEC", "CALIBRATION_CLICKS", "[default: 300]",
          "[default: system-path]", "calibration-sweep-complete", "Sweep matrix shape."}) {
        EXPECT_NE(long_help.find(needle), std::string::npos) << needle;
    }
    // option order is the declared order
    EXPECT_LT(long_help.find("--calibration-clicks"), long_help.find("--calibration-mode"));
    // find returns npos, the largest value, for a missing name, which would pass on the right-hand
    // side. The loop above has already shown that these names are present.
    EXPECT_LT(long_help.find("--calibration-matrix"), long_help.find("--headless-timeout-sec"));
}

TEST(Cli, BinaryVersionAndBadEnvironment) {
    auto v = zl_test::run_process({ZL_BINARY_PATH, "--version"}, {});
    EXPECT_EQ(v.exit_code, 0);
    // The output is compared whole, including the newline. The configuration test expects the same
    // version, so both change together.
    EXPECT_EQ(v.out, "zelvora-lab 3.3.0\n");
    EXPECT_EQ(v.err, "");

    auto bad = zl_test::run_process({ZL_BINARY_PATH}, {{"HEADLESS", "1"}});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_TRUE(bad.out.empty());
    EXPECT_NE(bad.err.find("HEADLESS"), std::string::npos);
    // Log lines are JSON objects, so an opening brace in the error stream would mean that logging
    // had started before the arguments were accepted.
    EXPECT_EQ(bad.err.find('{'), std::string::npos) << "no log line before parsing: " << bad.err;

    auto range = zl_test::run_process({ZL_BINARY_PATH, "--calibration-clicks", "4294967296"}, {});
    EXPECT_EQ(range.exit_code, 2);
    EXPECT_EQ(range.err.find('{'), std::string::npos) << range.err;
}

TEST(Cli, HeadlessLineIsTheFirstLogLineAndNoDisplayIsFatal) {
    // No display: the shell cannot start, a fatal start-up error (101) after logging is up.
    auto r = zl_test::run_process({ZL_BINARY_PATH, "--headless"}, {{"DISPLAY", ""}});
    EXPECT_EQ(r.exit_code, 101) << r.err;
    auto nl = r.err.find('\n');
    // Without a newline there is no complete first line to cut out, so the test stops here.
    ASSERT_NE(nl, std::string::npos) << r.err;
    // Parsing throws on anything that is not JSON, so plain text printed ahead of the first log
    // line fails the test.
    auto line = nlohmann::json::parse(r.err.substr(0, nl));
    EXPECT_EQ(line["module"], "log");
    EXPECT_EQ(line["level"], "info");
    EXPECT_EQ(line["msg"], "starting in --headless mode (CI calibration smoke)");
    // "log.target" is a single key containing a dot, not a nested object.
    EXPECT_EQ(line["fields"]["log.target"], "zelvora_lab");
    EXPECT_NE(r.err.find("error while running zelvora-lab application"), std::string::npos);

    // The same failing start without the flag shows that the headless line comes from the flag and
    // not from the missing display.
    auto plain = zl_test::run_process({ZL_BINARY_PATH}, {{"DISPLAY", ""}});
    EXPECT_EQ(plain.exit_code, 101);
    EXPECT_EQ(plain.err.find("--headless mode"), std::string::npos)
        << "no headless line without the flag";
}
