// The seven audio commands through the dispatcher and the shell's channels and events: first on
// the simulated backend, then against a private sound server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/audio_wiring.hpp"
#include "app/commands.hpp"
#include "audio/capture.hpp"
#include "platform/simulated_capture.hpp"
#include "support/fake_shell.hpp"
#include "support/pulse_server.hpp"

using namespace zelvora_lab;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// One handle serves both feeds: start_system_audio takes it as onAudio and start_pcm_emit as
// channel.
const json k_channel = {{"__zelvChannel", "c7-audio"}};

struct AudioCommands : ::testing::Test {
    zl_test::FakeShell shell;
    std::unique_ptr<app::Dispatcher> dispatcher;
    // The fixture keeps its own reference besides the one given to set_backend, so a test can set
    // tap_status or deliver samples after the backend is installed.
    std::shared_ptr<platform::SimulatedCapture> sim =
        std::make_shared<platform::SimulatedCapture>();

    void SetUp() override {
        auto s = app::CommandServices::defaults();
        // Both spawners run the task inline on the test thread, so the tests can check a command's
        // result and events at once, without waiting.
        s.spawn_task = [](std::function<void()> task) { task(); };
        s.spawn_blocking = [](std::function<void()> task) { task(); };
        dispatcher = std::make_unique<app::Dispatcher>(shell, std::move(s));
        app::plug_audio_commands(dispatcher->bodies());
        shell.set_command_handler(dispatcher->handler());
        audio_capture::set_backend(sim);
        app::audio_state_initialiser(shell)();
    }
    // The capture state lives outside the fixture and would leak into the next test. Capture is
    // shut down while its backend is still installed, then the PCM channel is dropped, and the
    // null backend puts the libpulse one back.
    void TearDown() override {
        audio_capture::shutdown();
        audio_capture::clear_pcm_channel();
        audio_capture::set_backend(nullptr);
    }
    // Gives "target payload" for each state event, such as "* started" for target * and payload
    // started. It then empties the whole emitted list, other events included, so the next call
    // sees only what came after this one.
    std::vector<std::string> state_events() {
        std::vector<std::string> out;
        for (auto& e : shell.emitted)
            if (e.event == "audio:system:state")
                out.push_back(e.target + " " + e.payload.get<std::string>());
        shell.emitted.clear();
        return out;
    }
};

TEST_F(AudioCommands, StartFeedsTheChannelAndStatusAndStopFollow) {
    auto r = shell.call("start_system_audio", {{"onAudio", k_channel}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(state_events(), std::vector<std::string>{"* started"});

    ASSERT_TRUE(shell.call("start_pcm_emit", {{"channel", k_channel}, {"mode", 2}}));
    // These are 2560 stereo sample frames. With a 2048-sample window and a hop of 512, (2560 −
    // 2048) ÷ 512 + 1 = 2 BNS2 frames.
    std::vector<float> sig(2 * 2560, 0.1f);
    ASSERT_TRUE(sim->deliver_interleaved(sig, 2));
    EXPECT_EQ(audio_capture::FRAMES_EMITTED.load(), 2u)
        << "two BNS2 frames reached the shell's channel";
    // The PCM feed has its own counter: the same delivery makes one PCM frame.
    EXPECT_EQ(audio_capture::PCM_FRAMES_EMITTED.load(), 1u);

    auto status = shell.call("system_audio_status", json::object());
    ASSERT_TRUE(status);
    // The whole object is compared, so an extra or missing key fails too, and error must be
    // present as null while capture is well.
    EXPECT_EQ(
        *status,
        json::parse(
            R"({"active":true,"sample_rate":48000,"channels":2,"frames_emitted":2,"error":null})"));
    auto diag = shell.call("system_audio_diagnose", json::object());
    ASSERT_TRUE(diag);
    EXPECT_EQ((*diag)["audio_capture_check"], "OK");

    ASSERT_TRUE(shell.call("stop_system_audio", json::object()));
    EXPECT_EQ(state_events(), std::vector<std::string>{"* stopped"});
    EXPECT_EQ(audio_capture::PCM_EMIT_STATE.load(), 2)
        << "stopping capture leaves the PCM feed armed";
    ASSERT_TRUE(shell.call("stop_pcm_emit", json::object()));
    // The second stop finds the feed already off and must still succeed.
    ASSERT_TRUE(shell.call("stop_pcm_emit", json::object()));
    EXPECT_EQ(audio_capture::PCM_EMIT_STATE.load(), 0);
}

TEST_F(AudioCommands, FailuresReachThePageAsTheirTexts) {
    // Set before the start, so the start itself fails; the number must come back in decimal in the
    // message.
    sim->tap_status = 2003329396;
    auto r = shell.call("start_system_audio", {{"onAudio", k_channel}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("no sound server answered"), std::string::npos);
    EXPECT_NE(r.error().find("status 2003329396"), std::string::npos);
    // One failure text shows up in three places: the command's error, the state event after
    // "error:", and the error field of a later status call.
    EXPECT_EQ(state_events(), std::vector<std::string>{"* error:" + r.error()});
    EXPECT_EQ(shell.call("system_audio_status", json::object())->at("error"), r.error());

    EXPECT_EQ(shell.call("start_pcm_emit", {{"channel", k_channel}, {"mode", 3}}).error(),
              "invalid pcm mode 3 (expected 1 = mono, 2 = stereo)");
    // Listing devices does not go through the simulated backend. It asks the server named here,
    // where no socket exists.
    setenv("PULSE_SERVER", "unix:/nonexistent/zl-no-server", 1);
    auto devices = shell.call("list_audio_input_devices", json::object());
    ASSERT_FALSE(devices);
    // rfind with position 0 is a prefix test, so the reason after the colon may vary.
    EXPECT_EQ(devices.error().rfind(
                  "AudioObjectGetPropertyDataSize(kAudioHardwarePropertyDevices) failed: ", 0),
              0u);
}

TEST_F(AudioCommands, RealCaptureCountsFramesThroughTheCommandPath) {
    std::string why;
    auto server = zl_test::PrivatePulse::start(why);
    ASSERT_TRUE(server) << why;
    // SetUp installed the simulated backend; null selects libpulse, and this must come before the
    // start so the frames come from the private server.
    audio_capture::set_backend(nullptr);
    zl_test::Player silence([](std::uint64_t) { return 0.0f; });
    ASSERT_TRUE(shell.call("start_system_audio", {{"onAudio", k_channel}}));
    // The loop gives up quietly after 10 s; the frame count check below is what then fails. That
    // check uses "at least" because capture goes on between the two reads.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (audio_capture::FRAMES_EMITTED.load() < 10 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    auto status = shell.call("system_audio_status", json::object());
    ASSERT_TRUE(status);
    EXPECT_GE((*status)["frames_emitted"].get<std::uint64_t>(), 10u);
    auto devices = shell.call("list_audio_input_devices", json::object());
    ASSERT_TRUE(devices) << devices.error();
    // The private server offers one microphone, and the monitor of its sink does not count as an
    // input.
    EXPECT_EQ(devices->size(), 1u);
    ASSERT_TRUE(shell.call("stop_system_audio", json::object()));
    EXPECT_FALSE((*shell.call("system_audio_status", json::object()))["active"].get<bool>());
}

} // namespace
