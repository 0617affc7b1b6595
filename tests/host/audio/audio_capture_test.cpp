/*
 * Drives the system audio capture through a simulated sound backend and checks what comes out at
 * each end. A start command builds a tap, an aggregate and an IO proc and starts the device;
 * delivered blocks then go to the analyser, whose BNS frames reach one channel, and to an optional
 * PCM feed with its own channel. The capture state, backend and PCM channel are shared by the
 * whole process, so the fixture sets them before each test and clears them afterwards. Tests that
 * read log output run in a child process and collect its records through a pipe.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "audio/capture.hpp"
#include "audio/commands.hpp"
#include "audio/frames.hpp"
#include "audio/wire.hpp"
#include "log/log_init.hpp"
#include "platform/simulated_capture.hpp"
#include "support/channels.hpp"

using namespace zelvora_lab;
using platform::AudioBuffer;
using platform::SimulatedCapture;

namespace {

using zl_test::CollectChannel;

// Interleaved samples at 48000 Hz with the same value on both sides, so a mono mix equals either
// side. The vector holds two floats per frame.
std::vector<float> stereo_sine(double hz, std::size_t frames, double amp = 0.5) {
    std::vector<float> v(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        v[2 * i] = v[2 * i + 1] =
            float(amp * std::sin(2 * std::numbers::pi * hz * double(i) / 48000));
    return v;
}

// A simulated backend installed for the test, the capture state initialised, events recorded.
struct CaptureFixture : ::testing::Test {
    std::shared_ptr<SimulatedCapture> sim = std::make_shared<SimulatedCapture>();
    // Guards `events`, so the callback may run on another thread while the test reads the list.
    std::mutex events_mutex;
    std::vector<std::string> events;
    std::shared_ptr<CollectChannel> bns = std::make_shared<CollectChannel>();

    void SetUp() override {
        audio_capture::set_backend(sim);
        // The callback holds `this`, so the capture has to be shut down before the fixture goes
        // away; TearDown does that first.
        audio_capture::init_state([this](std::string_view name, const std::string& payload) {
            std::lock_guard lock(events_mutex);
            events.push_back(std::string(name) + "=" + payload);
        });
        audio_capture::clear_pcm_channel();
    }
    void TearDown() override {
        // Shutdown comes while the backend is still installed, because ending a capture calls into
        // it to destroy the objects.
        audio_capture::shutdown();
        audio_capture::clear_pcm_channel();
        audio_capture::set_backend(nullptr);
    }
    std::vector<std::string> take_events() {
        std::lock_guard lock(events_mutex);
        // Takes the list and leaves an empty one, so each call answers what happened since the
        // last.
        return std::exchange(events, {});
    }
};

TEST_F(CaptureFixture, EachFailingStepGivesItsTextAndLeavesNothingBehind) {
    // Each script makes one step fail, and the number it sets must appear in the text. In "no proc
    // id" the status is 0, yet the step fails because no id came back: both have to be good.
    struct Case {
        const char* name;
        std::function<void(SimulatedCapture&)> script;
        std::string text;
    } cases[] = {
        {"tap", [](auto& s) { s.tap_status = 561145187; },
         "no sound server answered — is PulseAudio or PipeWire running? (capture connect failed: "
         "status 561145187)"},
        {"aggregate", [](auto& s) { s.aggregate_status = -50; },
         "system audio: the sound server has no output to listen to (status -50)"},
        {"format", [](auto& s) { s.format_status = 2003332927; },
         "system audio: the output format could not be read (status 2003332927)"},
        {"io proc", [](auto& s) { s.io_proc_status = 7; },
         "system audio: the capture stream could not be set up (status 7, proc_id_present=true)"},
        {"no proc id", [](auto& s) { s.io_proc_returns_id = false; },
         "system audio: the capture stream could not be set up (status 0, proc_id_present=false)"},
        {"start", [](auto& s) { s.start_status = 1852797029; },
         "system audio: the capture stream did not start (status 1852797029)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new backend per case keeps the previous case's fault and objects out of the count.
        auto fresh = std::make_shared<SimulatedCapture>();
        c.script(*fresh);
        audio_capture::set_backend(fresh);
        auto r = audio_commands::start_system_audio(bns);
        ASSERT_FALSE(r) << "a failed start is a failure to the caller";
        EXPECT_EQ(r.error(), c.text);
        // Whatever the steps before the failing one created has been destroyed again.
        EXPECT_EQ(fresh->live_objects(), 0u);
        // The full list is compared, so a failed start sends its error and no "started" event.
        EXPECT_EQ(take_events(), std::vector<std::string>{"audio:system:state=error:" + c.text});
        auto st = audio_capture::system_audio_status();
        EXPECT_FALSE(st.active);
        EXPECT_EQ(st.error, c.text);
    }
    // Teardown order after a failed device start: IO proc, aggregate, tap.
    auto fresh = std::make_shared<SimulatedCapture>();
    // The device start is the last step, so the tap, the aggregate and the IO proc all exist when
    // it fails and all three must be undone.
    fresh->start_status = 1;
    audio_capture::set_backend(fresh);
    (void)audio_commands::start_system_audio(bns);
    auto calls = fresh->calls();
    std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"destroy_io_proc", "destroy_aggregate", "destroy_tap"}));

    // A later successful start clears the error.
    audio_capture::set_backend(sim);
    ASSERT_TRUE(audio_commands::start_system_audio(bns));
    // Comparing the dumped text fixes the order of the keys as well as the values, with the
    // cleared error written as null.
    EXPECT_EQ(
        audio_capture::to_json(audio_capture::system_audio_status()).dump(),
        R"({"active":true,"sample_rate":48000,"channels":2,"frames_emitted":0,"error":null})");
}

TEST_F(CaptureFixture, StartFeedsTheAnalyserAndStopTearsDownInOrder) {
    ASSERT_TRUE(audio_commands::start_system_audio(bns));
    EXPECT_EQ(take_events(), std::vector<std::string>{"audio:system:state=started"});
    const auto agg = sim->last_aggregate();
    EXPECT_EQ(agg.uid, "com.zelvora.lab.tap." + sim->last_tap().uuid);
    EXPECT_TRUE(agg.is_private);
    EXPECT_FALSE(agg.stacked);
    EXPECT_EQ(agg.tap_uids, std::vector<std::string>{sim->last_tap().uuid});
    EXPECT_TRUE(sim->last_tap().stereo && sim->last_tap().global && sim->last_tap().is_private);

    // The first BNS frame needs 2048 sample frames and each further one 512 more, so these 4096
    // give 1 + 4 = 5.
    const auto sig = stereo_sine(440, 2048 + 512 * 4);
    // Blocks hold 480 frames, or 960 floats. The 8192 floats make eight full blocks and a last one
    // of 512 floats. Neither 2048 nor 512 is a multiple of 480, so the analyser has to gather
    // samples across blocks.
    for (std::size_t at = 0; at < sig.size(); at += 480 * 2)
        ASSERT_TRUE(sim->deliver_interleaved(
            std::span(sig).subspan(at, std::min<std::size_t>(960, sig.size() - at)), 2));
    EXPECT_EQ(bns->count(), 5u);
    EXPECT_EQ(audio_capture::system_audio_status().frames_emitted, 5u);
    // The frames sent to the channel can also be read back from the frame store.
    EXPECT_EQ(audio_frames::since(0, 512).frames.size(), 5u);
    auto decoded = audio_wire::read_bns(bns->frames.back());
    ASSERT_TRUE(decoded);
    // The tolerance is one percent of 440 Hz.
    EXPECT_NEAR(decoded->features.pitch_hz, 440, 4.4);

    ASSERT_TRUE(audio_capture::stop_system_audio());
    EXPECT_EQ(take_events(), std::vector<std::string>{"audio:system:state=stopped"});
    EXPECT_EQ(sim->live_objects(), 0u);
    auto calls = sim->calls();
    std::vector<std::string> tail(calls.end() - 4, calls.end());
    // The device stops first, so no block can arrive while the objects behind it are destroyed;
    // these then go in the reverse of the order in which they were made.
    EXPECT_EQ(tail, (std::vector<std::string>{"device_stop", "destroy_io_proc", "destroy_aggregate",
                                              "destroy_tap"}));
    EXPECT_FALSE(sim->deliver_interleaved(sig, 2)) << "no block runs after stop";
    auto st = audio_capture::system_audio_status();
    EXPECT_FALSE(st.active);
    EXPECT_EQ(st.sample_rate, 0u);
    EXPECT_EQ(st.frames_emitted, 5u) << "kept until the next start";

    // Stop while idle still succeeds and announces it.
    ASSERT_TRUE(audio_capture::stop_system_audio());
    EXPECT_EQ(take_events(), std::vector<std::string>{"audio:system:state=stopped"});
}

TEST_F(CaptureFixture, SecondStartTearsDownTheFirstBeforeCreatingAnother) {
    ASSERT_TRUE(audio_commands::start_system_audio(bns));
    take_events();
    ASSERT_TRUE(audio_commands::start_system_audio(bns));
    EXPECT_EQ(take_events(), (std::vector<std::string>{"audio:system:state=stopped",
                                                       "audio:system:state=started"}));
    auto calls = sim->calls();
    // Skips the first entry, the create_tap of the first start, to find that of the second.
    auto second_tap = std::find(calls.begin() + 1, calls.end(), "create_tap");
    ASSERT_NE(second_tap, calls.end());
    // find() answers the end of its range when nothing matches, so a different result means the
    // old tap was destroyed before the new one was created.
    EXPECT_NE(std::find(calls.begin(), second_tap, "destroy_tap"), second_tap);
    EXPECT_EQ(sim->live_objects(), 4u) << "one tap, aggregate, proc and running device";
}

TEST_F(CaptureFixture, WithoutStateEveryCommandSaysSo) {
    // Undoes the init_state() of SetUp, leaving the backend installed.
    audio_capture::forget_state_for_tests();
    auto st = audio_capture::system_audio_status();
    EXPECT_EQ(
        audio_capture::to_json(st).dump(),
        R"({"active":false,"sample_rate":0,"channels":0,"frames_emitted":0,"error":"capture state not initialised"})");
    EXPECT_EQ(audio_capture::stop_system_audio().error(), "capture state not initialised");
    EXPECT_EQ(audio_commands::start_system_audio(bns).error(), "capture state not initialised");
    EXPECT_EQ(sim->live_objects(), 0u) << "the capture that start made is destroyed again";
    // The diagnosis still answers without state, but unlike the status it reports no error text.
    auto d = audio_capture::system_audio_diagnose();
    EXPECT_FALSE(d.current_active);
    EXPECT_FALSE(d.current_error.has_value());
}

TEST_F(CaptureFixture, DiagnosisProbesATapAndNotesMissingFrames) {
    auto ok = audio_capture::to_json(audio_capture::system_audio_diagnose());
    EXPECT_EQ(ok.dump(),
              R"({"feature_enabled":true,"audio_capture_check":"OK","current_active":false,)"
              R"("current_sample_rate":0,"current_channels":0,"current_frames_emitted":0,)"
              R"("current_error":null,"notes":[]})");
    // The probe makes a tap to see whether that works and destroys it again.
    EXPECT_EQ(sim->live_objects(), 0u);
    ASSERT_TRUE(audio_commands::start_system_audio(bns));
    // Set after the start, so the running capture keeps its tap and just the probe fails. Together
    // with the lack of delivered blocks this gives both notes.
    sim->tap_status = 560492391;
    auto d = audio_capture::system_audio_diagnose();
    EXPECT_EQ(d.audio_capture_check, "FAIL: OSStatus 560492391");
    ASSERT_EQ(d.notes.size(), 2u);
    // rfind() with position 0 can match at the start alone, so this tests the beginning of the
    // note.
    EXPECT_EQ(d.notes[0].rfind("No sound server answered", 0), 0u);
    EXPECT_EQ(d.notes[1].rfind("Capture is active but 0 BNS frames emitted.", 0), 0u);
    EXPECT_TRUE(d.current_active);
    EXPECT_EQ(d.current_sample_rate, 48000u);
}

// Buffers of awkward shapes: skipped, or mixed down without reading past their end.
TEST_F(CaptureFixture, AwkwardBuffersAreSkippedOrReadWithinBounds) {
    ASSERT_TRUE(audio_commands::start_system_audio(bns));
    auto pcm = std::make_shared<CollectChannel>();
    ASSERT_TRUE(audio_commands::start_pcm_emit(pcm, 2));

    // 4·k + 2 bytes: skipped whole.
    std::vector<float> data(2048 * 2, 0.25f);
    // 402 bytes are 100 floats and half of another. The memory behind the pointer is far larger,
    // so the length alone is the reason for skipping.
    for (int i = 0; i < 50; ++i) {
        AudioBuffer b{2, 4 * 100 + 2, data.data()};
        sim->deliver(std::span(&b, 1));
    }
    EXPECT_EQ(pcm->count(), 0u) << "nothing of a skipped buffer reaches the feed";
    EXPECT_EQ(audio_capture::block_faults().odd_length, 50u);

    // Planar, second plane shorter: heap copies of exactly their size, so a read past the end
    // shows under the address sanitizer.
    for (int i = 0; i < 30; ++i) {
        std::vector<float> left(300, 0.5f), right(299, -0.5f);
        AudioBuffer planes[2] = {{1, 1200, left.data()}, {1, 1196, right.data()}};
        sim->deliver(planes);
    }
    // Unlike the odd length, this fault is counted but the block is still used: 30 faults and 30
    // PCM frames.
    EXPECT_EQ(audio_capture::block_faults().misaligned, 30u);
    ASSERT_EQ(pcm->count(), 30u);
    auto f = audio_wire::read_pcm1(pcm->frames.back());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->channels, 2u);
    // The longer plane sets the length: 1200 bytes are 300 floats, the other plane's 1196 are 299.
    EXPECT_EQ(f->frames, 300u);
    EXPECT_EQ(f->samples[0], 0.5f);
    EXPECT_EQ(f->samples[1], -0.5f);
    // The last frame holds only its left sample: both sides carry it, nothing beyond is read.
    EXPECT_EQ(f->samples[2 * 299], 0.5f);
    EXPECT_EQ(f->samples[2 * 299 + 1], 0.5f);

    // An unaligned one-channel buffer: read as floats at any alignment; stereo repeats mono.
    std::vector<std::uint8_t> raw(1 + 64 * 4);
    // The values repeat 0, 0.125, 0.25, 0.375, so frame 3 is 0.375 on both sides, at indexes 6 and
    // 7.
    for (int i = 0; i < 64; ++i)
        audio_wire::put_f32(raw.data() + 1 + 4 * i, 0.125f * float(i % 4));
    // One byte past the start of the vector's memory is not a valid float alignment, so reading
    // through a float pointer would be undefined behaviour.
    AudioBuffer one{1, 64 * 4, raw.data() + 1};
    sim->deliver(std::span(&one, 1));
    auto m = audio_wire::read_pcm1(pcm->frames.back());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->frames, 64u);
    EXPECT_EQ(m->samples[2 * 3], 0.375f);
    EXPECT_EQ(m->samples[2 * 3 + 1], 0.375f);
}

// A fault that repeats on every buffer is logged once, then only counted. The logger is
// process-wide, so this runs in a child process of its own.
TEST_F(CaptureFixture, RepeatingFaultsAreLoggedOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // The exit codes tell the parent which step failed: 3 for the logger, 4 for the start.
        // _exit() leaves without running the parent's test clean-up a second time in the child.
        if (!log_init::init_with(std::string("info"), fds[1]))
            _exit(3);
        if (!audio_commands::start_system_audio(bns))
            _exit(4);
        std::vector<float> data(1024, 0.0f);
        // Each round brings an odd length, planes of unequal length and silence, so a message
        // logged per block would appear 40 times.
        for (int i = 0; i < 40; ++i) {
            AudioBuffer odd{2, 4 * 100 + 2, data.data()};
            sim->deliver(std::span(&odd, 1));
            AudioBuffer planes[2] = {{1, 400, data.data()}, {1, 396, data.data()}};
            sim->deliver(planes);
            sim->deliver_interleaved(std::span(data).first(200), 2); // silent, before any BNS frame
        }
        audio_capture::shutdown();
        _exit(0);
    }
    // The parent must close its own write end, or read() would wait for ever instead of seeing the
    // end of the data.
    close(fds[1]);
    std::string text;
    char buf[4096];
    // Reads to the end before waiting for the child. In the other order, a child that filled the
    // pipe would block on its write while the parent waited for it.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, std::size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto occurrences = [&](const std::string& needle) {
        std::size_t count = 0;
        for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(occurrences("not a multiple of 4"), 1u) << text;
    EXPECT_EQ(occurrences("buffer doesn't align"), 1u) << text;
    // The colon keeps this needle from also matching the "is SILENT" message counted below.
    EXPECT_EQ(occurrences("tap first frame:"), 1u) << text;
    EXPECT_EQ(occurrences("tap first frame is SILENT"), 1u) << text;
}

namespace {

// Runs `body` in a child process whose logger writes to a pipe (the logger is process-wide);
// answers the lines it logged.
std::vector<nlohmann::json> child_log_lines(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (!log_init::init_with(std::string("debug"), fds[1]))
            _exit(3);
        body();
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A bad exit is reported as a test failure, and the lines read so far are still returned.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    // Parsing runs without exceptions, so a line that is not JSON becomes a discarded value.
    // Callers have to check for an object before reading fields.
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

// The line of the logging call whose message holds `snippet`: the line of the snippet or the
// nearest one above it that calls one of the capture code's log helpers.
unsigned call_line_of(const std::vector<std::string>& source, std::string_view snippet) {
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i].find(snippet) == std::string::npos)
            continue;
        // The test lowers j before the body runs, so the search begins on the snippet's own line
        // and covers four lines at most: from index 10 it looks at 10, 9, 8 and 7. It also ends at
        // the top of the file before j can wrap.
        for (std::size_t j = i + 1; j-- > 0 && i - j < 4;)
            if (source[j].find("log_info(") != std::string::npos ||
                source[j].find("log_warn(") != std::string::npos ||
                source[j].find("log_error(") != std::string::npos)
                return unsigned(j + 1);
    }
    // No source line has the number 0, so it can mean that nothing was found.
    return 0;
}

} // namespace

// Every record of the capture code names the line that logged it, not the helper that wrote it.
TEST_F(CaptureFixture, CaptureRecordsCarryTheirCallSite) {
    auto lines = child_log_lines([this] {
        // The first start fails on purpose to produce the step 2 error record. The status is then
        // reset so that a second start reaches step 9.
        sim->tap_status = 7;
        (void)audio_commands::start_system_audio(bns); // step 2 fails
        sim->tap_status = 0;
        if (!audio_commands::start_system_audio(bns))
            _exit(4);
        std::vector<float> silent(400, 0.0f);
        AudioBuffer odd{2, 4 * 100 + 2, silent.data()};
        // The odd block gives the "skipping" warning; the silent block after it gives both
        // first-frame records.
        sim->deliver(std::span(&odd, 1));
        sim->deliver_interleaved(silent, 2);
        (void)audio_capture::stop_system_audio();
    });
    std::vector<std::string> source;
    {
        // The expected line numbers come from the source as it is on disk, so the test needs no
        // change when code moves, but the build must match that source.
        std::ifstream in(std::string(ZL_SOURCE_DIR) + "/src/audio/capture.cpp");
        for (std::string line; std::getline(in, line);)
            source.push_back(line);
    }
    ASSERT_FALSE(source.empty());
    struct Case {
        const char* level;
        const char* snippet; // of the message, as it stands in the source
    } cases[] = {
        {"info", "audio_capture: start_blocking entered"},
        {"info", "audio_capture: step 1/9 — building CATapDescription"},
        {"error", "audio_capture: step 2/9 FAILED"},
        {"info", "audio_capture: step 9/9 done"},
        {"info", "tap stream format: sample_rate="},
        {"warn", "not a multiple of 4 — skipping"},
        {"info", "tap first frame: {} f32 samples"},
        {"warn", "tap first frame is SILENT"},
        {"info", "stop_system_audio invoked"},
    };
    std::set<unsigned> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snippet);
        const unsigned expected = call_line_of(source, c.snippet);
        ASSERT_NE(expected, 0u) << "the snippet is in the source";
        std::string head(c.snippet);
        // The placeholder is filled in by the time the message is logged, so just the text before
        // it can be compared. Without a placeholder the whole snippet is used.
        head = head.substr(0, head.find("{}"));
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const nlohmann::json& l) {
            // The object check comes first because value() throws on other kinds of JSON, such as
            // a line that did not parse.
            return l.is_object() && l.value("msg", "").find(head) != std::string::npos &&
                   l["fields"].value("log.target", "") == "zelvora_lab::audio_capture";
        });
        ASSERT_NE(it, lines.end()) << "the record was logged";
        EXPECT_EQ((*it)["level"], c.level);
        EXPECT_EQ((*it)["fields"].value("log.file", ""), "src/audio/capture.cpp")
            << "named within the source tree, not by the folder it was built in";
        // A record without the field reads as 0, which cannot equal the expected line, already
        // checked to be nonzero.
        EXPECT_EQ((*it)["fields"].value("log.line", 0u), expected);
        seen.insert((*it)["fields"].value("log.line", 0u));
    }
    // If a shared helper's line were recorded, several cases would give the same number and the
    // set would be smaller than the table.
    EXPECT_EQ(seen.size(), std::size(cases)) << "one line per call site";
}

TEST_F(CaptureFixture, PcmFeedCountsDropsAndReportsInDeclaredOrder) {
    EXPECT_EQ(audio_commands::start_pcm_emit(bns, 0).error(),
              "invalid pcm mode 0 (expected 1 = mono, 2 = stereo)");
    EXPECT_EQ(audio_commands::start_pcm_emit(bns, 3).error(),
              "invalid pcm mode 3 (expected 1 = mono, 2 = stereo)");
    // A refused mode leaves the feed off.
    EXPECT_EQ(audio_capture::PCM_EMIT_STATE.load(), 0);

    auto pcm = std::make_shared<CollectChannel>();
    ASSERT_TRUE(audio_commands::start_pcm_emit(pcm, 1));
    auto idle = audio_capture::pcm_diagnose();
    EXPECT_EQ(idle.frames_emitted, 0u) << "armed without a capture: no frames";
    // The channel count comes from the chosen mode, so it is known before a capture runs.
    EXPECT_EQ(idle.channels, 1u);

    ASSERT_TRUE(audio_commands::start_system_audio(bns));
    const auto sig = stereo_sine(1000, 512);
    sim->deliver_interleaved(sig, 2);
    // From here the channel turns frames away, so the next two blocks count as dropped and add
    // nothing to the frame and byte totals.
    pcm->refuse = true;
    sim->deliver_interleaved(sig, 2);
    sim->deliver_interleaved(sig, 2);
    auto d = audio_capture::pcm_diagnose();
    EXPECT_EQ(d.frames_emitted, 1u);
    // A 16-byte header and 512 mono samples of 4 bytes make 2064 bytes.
    EXPECT_EQ(d.bytes_emitted, 16u + 4 * 512);
    EXPECT_EQ(d.dropped, 2u);
    EXPECT_EQ(d.sample_rate, 48000u);
    auto mono = audio_wire::read_pcm1(pcm->frames[0]);
    ASSERT_TRUE(mono);
    // Mono sample 100 mixes stereo values 200 and 201, which are equal in this signal.
    EXPECT_FLOAT_EQ(mono->samples[100], sig[200]);

    audio_commands::stop_pcm_emit();
    // A second stop changes nothing, and the block delivered after it is neither emitted nor
    // counted as dropped.
    audio_commands::stop_pcm_emit();
    sim->deliver_interleaved(sig, 2);
    const auto j = audio_capture::to_json(audio_capture::pcm_diagnose()).dump();
    // Stopping sets mode, channels and uptime to 0 but keeps the totals. In single precision 0.001
    // is slightly too large, so 1 / 0.001 gives 999.99994 and 2064 / 0.001 gives 2063999.875.
    EXPECT_EQ(
        j,
        R"({"mode":0,"channels":0,"sample_rate":48000,"frames_emitted":1,"bytes_emitted":2064,)"
        R"("dropped":2,"uptime_ms":0,"frames_per_sec":999.9999389648438,"bytes_per_sec":2063999.875})")
        << "rates divide by at least 0.001 s in single precision";
    ASSERT_TRUE(audio_capture::stop_system_audio());
    EXPECT_EQ(audio_capture::PCM_EMIT_STATE.load(), 0) << "the feed is independent of the capture";
}

} // namespace
