// The command dispatcher with a fake shell: argument reading, refusals, and the bodies that
// touch windows, the opener, the token and the menu.
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "support/fake_shell.hpp"

namespace {

using zelvora_lab::fail;
using zelvora_lab::app::CommandServices;
using zelvora_lab::app::Dispatcher;
using json = nlohmann::json;
using zl_test::FakeShell;

// Wires a real Dispatcher to a fake shell and records what its services are asked to do. The
// dispatcher is declared last and so destroyed first, before the shell and the records its
// services write to. The lambdas capture this, so a Fixture must stay where it was built.
struct Fixture {
    FakeShell shell;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, bool>> checks;
    std::unique_ptr<Dispatcher> dispatcher;

    Fixture() {
        // Starts from the default services and replaces those that would reach outside the test; a
        // service not set here keeps its default.
        CommandServices s = CommandServices::defaults();
        s.open_url = [this](std::string_view url) -> zelvora_lab::Result<void> {
            opened.emplace_back(url);
            return {};
        };
        s.api_token = []() -> zelvora_lab::Result<std::string> { return std::string(64, 'a'); };
        // Both spawn services run the task at once on the calling thread, so its effects are there
        // when the call returns and the tests need no waiting.
        s.spawn_task = [](std::function<void()> task) { task(); };
        s.spawn_blocking = [](std::function<void()> task) { task(); };
        s.set_math_mode_check = [this](bool on) -> zelvora_lab::Result<void> {
            checks.emplace_back("math", on);
            return {};
        };
        s.set_agent_feed_check = [this](bool on) -> zelvora_lab::Result<void> {
            checks.emplace_back("feed", on);
            return {};
        };
        dispatcher = std::make_unique<Dispatcher>(shell, std::move(s));
        // From here on shell.call reaches the dispatcher, which therefore has to exist first.
        shell.set_command_handler(dispatcher->handler());
        zelvora_lab::shell::WindowDef main;
        main.label = "main";
        // The query and the fragment matter: the controls window test expects its address to be
        // derived from this one.
        main.url = "http://127.0.0.1:40123/index.html?calibration=sweep&autorun=1#top";
        // A constructor cannot use the ASSERT macros, because they return from the function on
        // failure.
        EXPECT_TRUE(shell.create_window(main));
    }
    // Folds both outcomes into one string so that a test can compare either. A success becomes
    // "answered " and the JSON result, for example "answered null" for a command without a result,
    // and a failure becomes the bare error text.
    std::string error_of(std::string cmd, json args) {
        auto r = shell.call(std::move(cmd), std::move(args));
        return r ? "answered " + r->dump() : r.error();
    }
};

// The JSON form in which a page passes a channel. Its value is the id the command body sees, and a
// plain string such as "c1" is refused as no channel.
const json k_channel = {{"__zelvChannel", "c1-abc"}};

// The messages are compared whole, so their wording is fixed. A null argument counts as a missing
// key.
TEST(Dispatcher, ArgumentErrorsNameKeyCommandAndReason) {
    // For a u8 argument 300 and -1 are invalid values, while 1.5 is an invalid type. Modes 0 and 3
    // fit a u8 and get past that reading, then fail the separate check for 1 or 2. A count of
    // 4294967296 is one more than a u32 holds.
    struct Case {
        const char* cmd;
        json args;
        const char* error;
    } cases[] = {
        {"open_url", json::object(),
         "invalid args `url` for command `open_url`: command open_url missing required key url"},
        {"open_url",
         {{"url", nullptr}},
         "invalid args `url` for command `open_url`: command open_url missing required key url"},
        {"open_url",
         {{"url", 5}},
         "invalid args `url` for command `open_url`: invalid type: number `5`, expected a string"},
        {"set_math_mode_check",
         {{"on", "yes"}},
         "invalid args `on` for command `set_math_mode_check`: invalid type: string \"yes\", "
         "expected a boolean"},
        {"start_pcm_emit",
         {{"channel", k_channel}, {"mode", 300}},
         "invalid args `mode` for command `start_pcm_emit`: invalid value: integer `300`, expected "
         "u8"},
        {"start_pcm_emit",
         {{"channel", k_channel}, {"mode", -1}},
         "invalid args `mode` for command `start_pcm_emit`: invalid value: integer `-1`, expected "
         "u8"},
        {"start_pcm_emit",
         {{"channel", k_channel}, {"mode", 1.5}},
         "invalid args `mode` for command `start_pcm_emit`: invalid type: floating point `1.5`, "
         "expected u8"},
        {"start_pcm_emit",
         {{"channel", "c1"}, {"mode", 1}},
         "invalid args `channel` for command `start_pcm_emit`: expected a channel"},
        {"start_pcm_emit",
         {{"channel", k_channel}, {"mode", 0}},
         "invalid pcm mode 0 (expected 1 = mono, 2 = stereo)"},
        {"start_pcm_emit",
         {{"channel", k_channel}, {"mode", 3}},
         "invalid pcm mode 3 (expected 1 = mono, 2 = stereo)"},
        {"start_calibration_impulse",
         {{"onAudio", k_channel},
          {"intervalMs", 500},
          {"count", 4294967296},
          {"frequencyHz", 1000},
          {"burstDurMs", 5}},
         "invalid args `count` for command `start_calibration_impulse`: invalid value: integer "
         "`4294967296`, expected u32"},
        {"start_calibration_impulse",
         {{"onAudio", k_channel},
          {"intervalMs", 500},
          {"count", 4},
          {"frequencyHz", "1k"},
          {"burstDurMs", 5}},
         "invalid args `frequencyHz` for command `start_calibration_impulse`: invalid type: string "
         "\"1k\", expected f32"},
        {"start_calibration_impulse",
         {{"onAudio", k_channel}, {"count", 4}, {"frequencyHz", 1000}, {"burstDurMs", 5}},
         "invalid args `intervalMs` for command `start_calibration_impulse`: command "
         "start_calibration_impulse missing required key intervalMs"},
        {"start_system_audio", json::object(),
         "invalid args `onAudio` for command `start_system_audio`: command start_system_audio "
         "missing required key onAudio"},
    };
    for (const auto& c : cases) {
        // A new Fixture for each row keeps windows and records of one case out of the next.
        Fixture f;
        EXPECT_EQ(f.error_of(c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
    }
}

TEST(Dispatcher, OnlyTheSixteenNamesAreHandled) {
    Fixture f;
    // Names are matched with their case, so Open_URL is unknown although open_url exists.
    EXPECT_EQ(f.error_of("Open_URL", {{"url", "https://example.org"}}),
              "command Open_URL not found");
    EXPECT_EQ(f.error_of("plugin:event|emit", json::object()),
              "command plugin:event|emit not found");
    // Empty arguments make some of these commands fail, which is fine here: the error just must
    // not be the one for an unknown name.
    for (const auto& name : zelvora_lab::app::host_command_names()) {
        EXPECT_NE(f.error_of(name, json::object()), "command " + name + " not found") << name;
    }
}

TEST(Dispatcher, BodiesOfOtherModulesAreNotAvailableUntilPluggedIn) {
    Fixture f;
    // A known command without a body gets its own message, different from that of an unknown name.
    EXPECT_EQ(f.error_of("stop_pcm_emit", json::object()),
              "stop_pcm_emit is not available in this build");
    EXPECT_EQ(f.error_of("system_audio_status", json::object()),
              "system_audio_status is not available in this build");
    std::uint8_t got_mode = 0;
    // The body is plugged in after the dispatcher was built and its handler handed to the shell,
    // and it still takes effect.
    f.dispatcher->bodies().start_pcm_emit = [&](auto ch,
                                                std::uint8_t mode) -> zelvora_lab::Result<void> {
        got_mode = mode;
        EXPECT_EQ(ch->id(), "c1-abc");
        return {};
    };
    f.dispatcher->bodies().list_audio_input_devices = []() -> zelvora_lab::Result<json> {
        // The three braces are the list, the object and its key-value pair. With one pair fewer
        // the result would be an array inside an array.
        return json::array({{{"name", "mic"}}});
    };
    // A whole number written as 2.0 is accepted as a u8, unlike the 1.5 in the table above.
    EXPECT_EQ(f.error_of("start_pcm_emit", {{"channel", k_channel}, {"mode", 2.0}}),
              "answered null");
    EXPECT_EQ(got_mode, 2);
    EXPECT_EQ(f.error_of("list_audio_input_devices", json::object()),
              "answered [{\"name\":\"mic\"}]");
}

TEST(Dispatcher, OpenUrlOpensOnlyWebAddresses) {
    Fixture f;
    // The last two have an accepted scheme but no host, and the others lack an http or https
    // scheme altogether.
    for (const char* url :
         {"mailto:someone@example.org", "file:///etc/passwd", "javascript:alert(1)", "zelv://x",
          "example", "", "http://", "https:///path"}) {
        EXPECT_EQ(f.error_of("open_url", {{"url", url}}),
                  "only http and https addresses are opened")
            << url;
    }
    EXPECT_TRUE(f.opened.empty()); // no process was started
    EXPECT_EQ(f.error_of("open_url", {{"url", "https://example.org/eula?x=1"}}), "answered null");
    // The scheme is recognised in any case, and the opener receives the address exactly as
    // written, capitals included.
    EXPECT_EQ(f.error_of("open_url", {{"url", "HTTP://Example.org"}}), "answered null");
    EXPECT_EQ(f.opened,
              (std::vector<std::string>{"https://example.org/eula?x=1", "HTTP://Example.org"}));
}

TEST(Dispatcher, EulaDeclineExitsWithZeroAndClosesNothing) {
    Fixture f;
    // An argument the command does not know is ignored instead of refused.
    EXPECT_EQ(f.error_of("eula_decline", {{"ignored", 1}}), "answered null");
    // The braces make a vector with the single element 0, so exactly one exit with code 0 is
    // expected.
    EXPECT_EQ(f.shell.exit_codes, std::vector<int>{0});
    EXPECT_TRUE(f.shell.has_window("main"));
}

TEST(Dispatcher, TokenAndCheckItems) {
    Fixture f;
    EXPECT_EQ(f.error_of("get_api_token", json::object()),
              "answered \"" + std::string(64, 'a') + "\"");
    EXPECT_EQ(f.error_of("set_math_mode_check", {{"on", true}}), "answered null");
    EXPECT_EQ(f.error_of("set_agent_feed_check", {{"on", false}}), "answered null");
    // The order and the names show that each command reached its own service with the value it was
    // given.
    EXPECT_EQ(f.checks,
              (std::vector<std::pair<std::string, bool>>{{"math", true}, {"feed", false}}));
}

TEST(Dispatcher, ControlsWindowOpensOnceAndAnnouncesItsEnd) {
    Fixture f;
    // Closing a window that is not open succeeds and announces nothing.
    EXPECT_EQ(f.error_of("close_controls_window", json::object()), "answered null");
    EXPECT_TRUE(f.shell.emitted.empty());

    // The first call creates the window and the second brings the existing one to the front, hence
    // the focus count of 1 and the single "controls:opened" event below.
    EXPECT_EQ(f.error_of("open_controls_window", json::object()), "answered null");
    EXPECT_EQ(f.error_of("open_controls_window", json::object()), "answered null");
    ASSERT_TRUE(f.shell.has_window("controls"));
    const auto& w = f.shell.windows["controls"];
    // The address is that of the main window with its whole query replaced: calibration and
    // autorun are gone, while the fragment #top stays.
    EXPECT_EQ(w.def.url, "http://127.0.0.1:40123/index.html?window=controls#top");
    EXPECT_EQ(w.def.title, "Zelvora Lab \u2014 Controls");
    EXPECT_EQ(w.def.width, 320);
    EXPECT_EQ(w.def.height, 920);
    EXPECT_EQ(w.def.min_width, 300);
    EXPECT_EQ(w.def.min_height, 480);
    EXPECT_EQ(w.def.beside, "main");
    EXPECT_EQ(w.def.fullscreen_of, "main");
    EXPECT_EQ(w.focused, 1);
    ASSERT_EQ(f.shell.emitted.size(), 1u);
    EXPECT_EQ(f.shell.emitted[0].event, "controls:opened");
    EXPECT_EQ(f.shell.emitted[0].target, "*");
    EXPECT_TRUE(f.shell.emitted[0].payload.is_null());

    // A close request alone sends nothing; the destruction sends "controls:closed".
    f.shell.fire("controls", zelvora_lab::shell::WindowEvent::close_requested);
    EXPECT_EQ(f.shell.emitted.size(), 1u);
    // Closing through the command destroys the window, and that is what adds the second event.
    EXPECT_EQ(f.error_of("close_controls_window", json::object()), "answered null");
    ASSERT_EQ(f.shell.emitted.size(), 2u);
    EXPECT_EQ(f.shell.emitted[1].event, "controls:closed");
    EXPECT_TRUE(f.shell.exit_codes.empty()); // the application goes on
}

TEST(Dispatcher, ControlsWindowNeedsTheRenderWindow) {
    Fixture f;
    // The controls window takes its address and place from the main window, so without that one
    // the command must fail.
    f.shell.windows.erase("main");
    EXPECT_EQ(f.error_of("open_controls_window", json::object()), "main window not found");
}

} // namespace
