// System-audio capture against a private sound server: a tone played into the null sink comes
// back as BNS2 frames at its frequency; devices are the server's sources without monitors.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "audio/capture.hpp"
#include "audio/commands.hpp"
#include "audio/devices.hpp"
#include "audio/wire.hpp"
#include "support/pulse_server.hpp"

using namespace zelvora_lab;
using namespace std::chrono_literals;

namespace {

// Keeps the newest frame and a running count. Frames can arrive while the test polls, so the bytes
// are guarded by the mutex, and the count is atomic so it can be read without it.
struct LatestChannel : audio_channel::ByteChannel {
    std::mutex m;
    std::vector<std::uint8_t> last;
    std::atomic<std::uint64_t> count{0};
    bool send(std::span<const std::uint8_t> b) override {
        std::lock_guard lock(m);
        // The span is only a view of the sender's bytes, so they are copied before send returns.
        last.assign(b.begin(), b.end());
        ++count;
        return true;
    }
    // Returns a copy made under the lock, so the caller can parse it while the next frame
    // overwrites last.
    std::vector<std::uint8_t> latest() {
        std::lock_guard lock(m);
        return last;
    }
};

struct PulseFixture : ::testing::Test {
    std::unique_ptr<zl_test::PrivatePulse> server;
    void SetUp() override {
        std::string why;
        server = zl_test::PrivatePulse::start(why);
        ASSERT_TRUE(server) << why;
        audio_capture::set_backend(nullptr); // the libpulse backend
        audio_capture::init_state({});
    }
    // Capture ends before the server does, so the stream is closed by a stop and not by losing its
    // server.
    void TearDown() override {
        audio_capture::shutdown();
        audio_capture::set_backend(nullptr);
        server.reset();
    }
};

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last try after the deadline counts a condition that came true during the final sleep,
    // and gives a limit of zero one check as well.
    return pred();
}

TEST_F(PulseFixture, ToneInTheSinkComesBackAsBns2FramesAtItsFrequency) {
    // Declared before the player, so it is destroyed after it: the player's callback reads the
    // flag for as long as the player lives.
    std::atomic<bool> tone{false};
    // Silence first keeps the idle null sink delivering; the tone is quiet enough that its
    // peak stays below the byte ceiling and picks out one bin.
    zl_test::Player player([&](std::uint64_t i) {
        return tone ? float(0.05 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 48000))
                    : 0.0f;
    });
    // Capture starts only once the player has written something, so the sink is already in use by
    // then.
    ASSERT_TRUE(wait_until([&] { return player.ok() && player.written() > 0; }, 30s));

    auto ch = std::make_shared<LatestChannel>();
    auto started = audio_commands::start_system_audio(ch);
    ASSERT_TRUE(started) << started.error();
    auto st = audio_capture::system_audio_status();
    EXPECT_TRUE(st.active);
    EXPECT_EQ(st.sample_rate, 48000u);
    EXPECT_EQ(st.channels, 2u);
    EXPECT_EQ(audio_capture::system_audio_diagnose().audio_capture_check, "OK");

    tone = true;
    int peak_bin = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            // Before the first frame arrives the bytes are empty and do not parse; that counts as
            // "not yet", and the wait goes on.
            auto f = audio_wire::read_bns(ch->latest());
            if (!f)
                return false;
            peak_bin = int(std::max_element(f->bins.begin(), f->bins.end()) - f->bins.begin());
            // Bin b stands for b × 48000 ÷ 2048 Hz and must lie less than one bin width from 1000
            // Hz. Bins 42 (984.4 Hz) and 43 (1007.8 Hz) pass, while 41 and 44 do not.
            return std::abs(double(peak_bin) * 48000 / 2048 - 1000) < 48000.0 / 2048;
        },
        60s)) // a fresh null sink holds back its first block for about two seconds
        << "peak bin " << peak_bin;
    EXPECT_GT(audio_capture::system_audio_status().frames_emitted, 0u);

    ASSERT_TRUE(audio_commands::stop_system_audio());
    // Read after stop has returned: a frame still on its way at that point would raise the count
    // during the 100 ms that follow.
    const auto after_stop = ch->count.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ch->count.load(), after_stop) << "no frames after stop";
    EXPECT_FALSE(audio_capture::system_audio_status().active);
    // Stopping does not reset the frame counter; it still covers at least what the channel
    // received.
    EXPECT_GE(audio_capture::system_audio_status().frames_emitted, after_stop);
}

TEST_F(PulseFixture, DevicesAreTheServersInputSourcesWithoutMonitors) {
    auto list = audio_devices::list_audio_input_devices();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u) << audio_devices::to_json(*list).dump();
    // The exact text fixes the key order and shows that id is the source's name on the server
    // while name is its readable description.
    EXPECT_EQ(audio_devices::to_json(*list).dump(),
              R"([{"id":"zl_mic","name":"ZlTestMic","is_default":true}])");
}

TEST_F(PulseFixture, WithoutAServerStartAndListingFailWithTheirTexts) {
    // The private server is still running, but this variable sends new connections to a socket
    // that does not exist.
    setenv("PULSE_SERVER", "unix:/nonexistent/zl-no-server", 1);
    auto started = audio_commands::start_system_audio(std::make_shared<LatestChannel>());
    ASSERT_FALSE(started);
    EXPECT_EQ(
        started.error().rfind("no sound server answered — is PulseAudio or PipeWire running?", 0),
        0u)
        << started.error();
    // The failed start leaves its full text in the status, where a later query can still find it.
    EXPECT_EQ(audio_capture::system_audio_status().error, started.error());
    auto list = audio_devices::list_audio_input_devices();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().rfind(
                  "AudioObjectGetPropertyDataSize(kAudioHardwarePropertyDevices) failed: ", 0),
              0u);
    EXPECT_EQ(
        audio_capture::system_audio_diagnose().audio_capture_check.rfind("FAIL: OSStatus ", 0), 0u);
}

TEST(AudioDevices, SelectionKeepsNamedInputsInOrder) {
    using audio_devices::RawDevice;
    // The fields are the numeric id, the UID, the name, the number of input channels and whether
    // it is a monitor. Only entries 4 and 5 pass.
    std::vector<RawDevice> raw = {
        {1, "out.monitor", "Monitor of Out", 2, true}, // a sink's monitor
        {2, "spk", "Speakers", 0, false},              // no input channels
        {3, "blank", "   ", 1, false},                 // white-space name
        {4, "mic", " Mic ", 1, false},
        {5, std::nullopt, "USB", 2, false}, // no UID
        {6, "noname", std::nullopt, 2, false},
    };
    // The default is matched by numeric id, here 5. That device has no UID, so its id is built
    // from the number as "coreaudio:5". White space only matters for deciding that a name is
    // blank: " Mic " keeps its spaces.
    auto j = audio_devices::to_json(audio_devices::select_inputs(raw, 5u)).dump();
    EXPECT_EQ(
        j,
        R"([{"id":"mic","name":" Mic ","is_default":false},{"id":"coreaudio:5","name":"USB","is_default":true}])");
    // Without a known default the same inputs are listed, but none is marked.
    auto none = audio_devices::select_inputs(raw, std::nullopt);
    EXPECT_TRUE(std::none_of(none.begin(), none.end(), [](auto& d) { return d.is_default; }));
}

} // namespace
