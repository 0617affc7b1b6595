// System audio end to end in the real shell: a page hands its byte channel to
// start_system_audio, a tone played into a private sound server comes back to the page as BNS2
// frames at its frequency, and the capture's state events reach the page.
#include "shell_harness.hpp"

#include <cmath>
#include <numbers>

#include "app/audio_wiring.hpp"
#include "app/commands.hpp"
#include "audio/capture.hpp"
#include "support/pulse_server.hpp"

namespace {

using namespace zl_gui;

// The listener is in place before the capture starts, so the "started" event can't be missed. A
// good frame has 1061 bytes: 36 of header, then 1025 levels, one for each step of rate / 2048. At
// 48000 Hz a step is 23.4375 Hz, so the 1000 Hz tone peaks at index 43, read as about 1007.8 Hz
// and within the 24 Hz allowed. The sent count is read after the stop has been answered, which
// makes it the final number of frames to wait for.
const char* k_audio_script = R"JS(
(async () => {
  const H = window.__ZELV_HOST__;
  const states = [];
  await H.event.listen('audio:system:state', (r) => states.push(r.payload));
  const ch = new H.core.Channel();
  let frames = 0, bad = 0, peakHz = 0, rate = 0;
  ch.onmessage = (buf) => {
    const b = new Uint8Array(buf);
    const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
    if (b.length !== 1061 || String.fromCharCode(b[0], b[1], b[2], b[3]) !== 'BNS2') { bad++; return; }
    rate = dv.getUint32(4, true);
    const n = dv.getUint32(8, true);
    let best = 0;
    for (let k = 1; k < n; k++) if (b[36 + k] > b[36 + best]) best = k;
    peakHz = best * rate / 2048;
    frames++;
  };
  try {
    await H.core.invoke('start_system_audio', {onAudio: ch});
  } catch (e) {
    await H.core.invoke('report', {error: String(e)});
    return;
  }
  // Waits for `done` to hold, looking every 20 ms, for at most `ms` (deadlines far beyond what a
  // crowded machine needs: each wait ends as soon as its condition holds).
  const until = async (done, ms) => {
    const t0 = Date.now();
    while (Date.now() - t0 < ms && !done()) await new Promise((r) => setTimeout(r, 20));
  };
  await until(() => frames > 20 && Math.abs(peakHz - 1000) < 24, 90000);
  // The tone as heard then: the frames still on their way after the stop may be of a moment
  // when a crowded machine left the player behind.
  const heardHz = peakHz;
  const status = await H.core.invoke('system_audio_status', {});
  await H.core.invoke('stop_system_audio', {});
  const atStop = frames;
  // Once stopped the host sends nothing more; what it sent before may still be on its way, and
  // so may the "stopped" event: wait for both rather than for a fixed time.
  const sent = (await H.core.invoke('system_audio_status', {})).frames_emitted;
  await until(() => states.includes('stopped') && frames >= sent, 60000);
  await H.core.invoke('report', {frames, late: frames - atStop, sent, bad, peakHz: heardHz, rate, status, states});
})();
)JS";

TEST(SystemAudio, ToneReachesThePageAsBns2FramesAndStopEndsThem) {
    std::string why;
    // Declared before the player, so it is destroyed after it and the tone has a server for its
    // whole life.
    auto server = zl_test::PrivatePulse::start(why);
    ASSERT_TRUE(server) << why;
    // Computes each sample from its index: at 48000 samples a second one cycle of the tone takes
    // 48 samples.
    zl_test::Player tone([](std::uint64_t i) {
        return float(0.05 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 48000));
    });
    zelvora_lab::audio_capture::set_backend(nullptr);

    Harness h;
    zelvora_lab::app::Dispatcher dispatcher(h.shell);
    zelvora_lab::app::plug_audio_commands(dispatcher.bodies());
    h.fallback = dispatcher.handler();
    json report;
    std::uint64_t emitted_at_report = 0;
    h.commands["report"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        report = c.args;
        // The page reports after its stop, so this count should be final. It is compared with the
        // counter again after the run, which shows up a frame emitted in between.
        emitted_at_report = zelvora_lab::audio_capture::FRAMES_EMITTED.load();
        r.ok(nullptr);
        h.shell.exit(0);
    };
    int code = h.run(
        [&] {
            // Runs before the page opens, because the script asks for audio as soon as its
            // listener is registered.
            zelvora_lab::app::audio_state_initialiser(h.shell)();
            h.open("main", k_audio_script);
        },
        240000);
    // Comes before the first assertion after the run: a failed ASSERT returns from the test at
    // once and would skip the shutdown.
    zelvora_lab::audio_capture::shutdown();
    ASSERT_EQ(code, 0);
    // After a failed start the report holds nothing but the error, so this check must precede the
    // reads of the other keys.
    ASSERT_FALSE(report.contains("error")) << report.dump();
    EXPECT_GT(report["frames"].get<int>(), 20) << report.dump();
    // The tolerance is one step of the spectrum, 23.4 Hz, since the peak can't be placed more
    // finely than that.
    EXPECT_NEAR(report["peakHz"].get<double>(), 1000.0, 48000.0 / 2048) << report.dump();
    EXPECT_EQ(report["bad"], 0);
    EXPECT_EQ(report["rate"], 48000);
    EXPECT_EQ(report["status"]["active"], true);
    EXPECT_GT(report["status"]["frames_emitted"].get<int>(), 0);
    EXPECT_LE(report["frames"].get<int>(), report["sent"].get<int>())
        << "only frames already in the channel arrive after stop";
    EXPECT_EQ(zelvora_lab::audio_capture::FRAMES_EMITTED.load(), emitted_at_report)
        << "none sent after stop";
    // Compares the whole list, so a repeated, extra or swapped state event fails as well.
    EXPECT_EQ(report["states"], json::array({"started", "stopped"}));
}

} // namespace
