// The calibration impulse generator: the train checks, the synthesised train under an injected
// clock, the frames its private analyser sends, and the one-at-a-time claim.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/audio_wiring.hpp"
#include "app/commands.hpp"
#include "audio/impulse.hpp"
#include "audio/wire.hpp"
#include "support/channels.hpp"
#include "support/fake_shell.hpp"

using namespace zelvora_lab;
using audio_impulse::IMPULSE_ACTIVE;
using audio_impulse::LoopHooks;
using audio_impulse::Train;

namespace {

// A clock that only moves when the loop sleeps: the loop runs as fast as the test allows while
// believing it keeps real time.
struct FakeClock {
    // Starting away from zero shows that the loop measures from its own start and not from the
    // clock's zero.
    std::uint64_t now = 1000;
    std::uint64_t slept = 0;
    // The hooks point back at this clock, so it must outlive the loop that uses them. A sleep
    // moves the time by exactly what was asked and adds it to slept.
    LoopHooks hooks() {
        LoopHooks h;
        h.now_ms = [this] { return now; };
        h.sleep_ms = [this](std::uint64_t ms) {
            now += ms;
            slept += ms;
        };
        return h;
    }
};

// Holds the claim for a loop run directly on the test thread.
struct HeldClaim {
    // A non-zero token in IMPULSE_ACTIVE marks the generator as taken, and 0 marks it free. A loop
    // called directly does not go through start_impulse, so the same value has to be stored here
    // first and then passed to run_impulse_loop.
    std::uint64_t claim = 0x7e57;
    HeldClaim() { IMPULSE_ACTIVE.store(claim); }
    ~HeldClaim() { IMPULSE_ACTIVE.store(0); }
};

// A sleep the test releases: keeps a started generator inside its loop until told to go on.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Once open, the gate stays open: later waits pass at once, and a release that comes before
    // the wait is not lost.
    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            // The lock ends before notify_all, so a woken thread can take the mutex straight away.
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

// Mean of bins 34 to 50, scaled to 0..1. A bin is 48000 ÷ 2048 = 23.44 Hz wide, so these 17 bins
// run from about 797 to 1172 Hz, around the 1000 Hz bursts. An unreadable frame gives −1, which
// would pass the "quiet" checks, but the EXPECT has failed the test by then.
double band_level(const std::vector<std::uint8_t>& frame) {
    auto bns = audio_wire::read_bns(frame);
    EXPECT_TRUE(bns) << (bns ? "" : bns.error());
    if (!bns)
        return -1;
    double sum = 0;
    for (std::size_t k = 34; k < 51; ++k)
        sum += bns->bins[k];
    return sum / 17.0 / 255.0;
}

// The silent pre-roll before every train, in milliseconds.
constexpr std::uint64_t k_roll_ms = audio_impulse::k_pre_roll_chunks * audio_impulse::k_chunk_ms;
} // namespace

TEST(Impulse, TrainChecksInOrderWithTheirTexts) {
    // Rows with several bad fields fix the order of the checks: {49, 0, 0, 0} reports only the
    // count. The frequency rows also fix the number format: plain decimals without an exponent,
    // with the sign of −0 kept. NaN compares false with every number, so the range check has to be
    // written in a way that still refuses it.
    struct Case {
        Train train;
        const char* error; // nullptr: accepted
    } cases[] = {
        {{1000, 0, 5, 1000.0f}, "count must be in 1..=500, got 0"},
        {{1000, 501, 5, 1000.0f}, "count must be in 1..=500, got 501"},
        {{49, 0, 0, 0.0f}, "count must be in 1..=500, got 0"},
        {{49, 3, 5, 1000.0f}, "interval_ms must be in 50..=10000, got 49"},
        {{10001, 3, 5, 1000.0f}, "interval_ms must be in 50..=10000, got 10001"},
        {{200, 3, 200, 1000.0f}, "burst_dur_ms must be in 1..interval_ms (200), got 200"},
        {{200, 3, 0, 1000.0f}, "burst_dur_ms must be in 1..interval_ms (200), got 0"},
        {{200, 3, 5, 0.0f}, "frequency_hz must be in (0, Nyquist=24000), got 0"},
        {{200, 3, 5, 24000.5f}, "frequency_hz must be in (0, Nyquist=24000), got 24000.5"},
        {{200, 3, 5, 30000.0f}, "frequency_hz must be in (0, Nyquist=24000), got 30000"},
        {{200, 3, 5, -1.25f}, "frequency_hz must be in (0, Nyquist=24000), got -1.25"},
        {{200, 3, 5, 100000.0f}, "frequency_hz must be in (0, Nyquist=24000), got 100000"},
        {{200, 3, 5, -1e-7f}, "frequency_hz must be in (0, Nyquist=24000), got -0.0000001"},
        {{200, 3, 5, -0.0f}, "frequency_hz must be in (0, Nyquist=24000), got -0"},
        {{200, 3, 5, 3.4028235e38f},
         "frequency_hz must be in (0, Nyquist=24000), got 340282350000000000000000000000000000000"},
        {{200, 3, 5, NAN}, "frequency_hz must be in (0, Nyquist=24000), got NaN"},
        {{200, 3, 5, INFINITY}, "frequency_hz must be in (0, Nyquist=24000), got inf"},
        {{200, 3, 5, -INFINITY}, "frequency_hz must be in (0, Nyquist=24000), got -inf"},
        {{10000, 500, 9999, 24000.0f}, nullptr},
        {{50, 1, 1, 0.5f}, nullptr},
    };
    for (const auto& c : cases) {
        auto got = audio_impulse::check_train(c.train);
        if (c.error) {
            // An empty result means accepted; the placeholder turns a wrongly accepted train into
            // a readable mismatch.
            EXPECT_EQ(got.value_or("accepted"), c.error);
        } else {
            EXPECT_FALSE(got) << *got;
        }
    }
    // A refused start claims nothing and releases the channel.
    auto ch = std::make_shared<zl_test::CollectChannel>();
    auto r = audio_impulse::start_impulse(ch, 49, 3, 5, 1000.0f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "interval_ms must be in 50..=10000, got 49");
    EXPECT_FALSE(audio_impulse::impulse_active());
    // A count of 1 means only the test still holds the channel.
    EXPECT_EQ(ch.use_count(), 1);
}

TEST(Impulse, ThreeBurstsOfASecondAreSixHundredPacedChunksWithSinesFromPhaseZero) {
    HeldClaim held;
    FakeClock clock;
    auto hooks = clock.hooks();
    std::vector<std::vector<float>> chunks;
    std::vector<std::uint64_t> pushed_at;
    // The index counts train chunks only; the pre-roll does not reach this hook, so i starts at 0.
    // Times are kept relative to the clock's first value of 1000.
    hooks.on_chunk = [&](std::uint64_t i, std::span<const float> s) {
        EXPECT_EQ(i, chunks.size());
        chunks.emplace_back(s.begin(), s.end());
        pushed_at.push_back(clock.now - 1000);
    };
    const Train train{1000, 3, 5, 1000.0f};
    // The loop runs without a channel here and returns the number of train chunks: 3 × 1000 ms ÷ 5
    // ms = 600.
    EXPECT_EQ(audio_impulse::run_impulse_loop(nullptr, train, held.claim, hooks), 600u);
    ASSERT_EQ(chunks.size(), 600u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        ASSERT_EQ(pushed_at[i], k_roll_ms + 5 * i) << "chunk " << i << " waits for its 5 ms mark";
        // One second is 200 chunks and a 5 ms burst fills exactly one, so only chunks 0, 200 and
        // 400 carry sound.
        const bool burst = i == 0 || i == 200 || i == 400;
        double peak = 0;
        for (std::size_t j = 0; j < 240; ++j) {
            // j restarts with the chunk, so each burst must begin at phase zero. At 1000 Hz a
            // period is 48 samples, and the 240 samples hold five whole ones.
            const double want = burst ? std::sin(2 * M_PI * 1000.0 * double(j) / 48000.0) : 0.0;
            ASSERT_NEAR(chunks[i][j], want, 1e-4) << "chunk " << i << " sample " << j;
            peak = std::max(peak, std::fabs(double(chunks[i][j])));
        }
        if (burst) {
            EXPECT_GT(peak, 0.99);
        }
    }
    // The first chunk goes out right after the pre-roll and nothing is slept after the last, hence
    // 599 steps for 600 chunks.
    EXPECT_EQ(clock.slept, k_roll_ms + 5u * 599) << "the pre-roll, then the train";
}

TEST(Impulse, ALateLoopCatchesUpWithoutSkippingAndAClearedClaimStopsIt) {
    HeldClaim held;
    FakeClock clock;
    auto hooks = clock.hooks();
    std::uint64_t seen = 0;
    hooks.on_chunk = [&](std::uint64_t i, std::span<const float>) {
        seen = i + 1;
        if (i == 3)
            clock.now += 100; // a stall of 100 ms: the next 20 chunks go out at once
        if (i == 49)
            audio_impulse::stop_impulse();
    };
    EXPECT_EQ(audio_impulse::run_impulse_loop(nullptr, {50, 10, 5, 440.0f}, held.claim, hooks),
              50u);
    EXPECT_EQ(seen, 50u);
    // Fifty chunks have 49 steps of 5 ms, 245 ms in all. The stall already used up 100 of them,
    // which leaves 145 ms to sleep after the pre-roll.
    EXPECT_EQ(clock.slept, k_roll_ms + 5u * 49 - 100) << "the stall's time is not slept again";
}

TEST(Impulse, SilentFramesBeforeTheTrainTheFirstBurstOneHopInAndTheLevelFollowsTheBursts) {
    HeldClaim held;
    FakeClock clock;
    auto hooks = clock.hooks();
    auto ch = std::make_shared<zl_test::CollectChannel>();
    std::vector<std::size_t> frames_before; // frames sent before chunk i was pushed
    hooks.on_chunk = [&](std::uint64_t, std::span<const float>) {
        // The hook runs before the chunk reaches the analyser, so the count leaves out a frame
        // that this chunk completes.
        frames_before.push_back(ch->count());
    };
    const Train train{200, 3, 5, 1000.0f};
    // The train is 3 × 200 ms ÷ 5 ms = 120 chunks of 240 samples, which is the 28800 used below.
    ASSERT_EQ(audio_impulse::run_impulse_loop(ch, train, held.claim, hooks), 120u);
    // The lead-in and the pre-roll give the page silent frames at their pace before the train:
    // (1536 + 7680 − 2048) ÷ 512 + 1 of them.
    const std::size_t pre = 15;
    EXPECT_EQ(frames_before[0], pre);
    for (std::size_t f = 0; f < pre; ++f)
        EXPECT_LT(band_level(ch->frames[f]), 0.01) << "pre-roll frame " << f;
    // 480 train samples give no new frame; the chunk holding sample 512 gives the first.
    EXPECT_EQ(frames_before[2], pre);
    // Chunk 2 holds train samples 480 to 719, so its push passes sample 512 and the new frame is
    // visible from chunk 3 on.
    EXPECT_EQ(frames_before[3], pre + 1);
    // One frame per 512 samples from then on: (28800 − 512) ÷ 512 + 1.
    ASSERT_EQ(ch->frames.size(), pre + 56u);
    for (std::size_t f = 0; f < ch->frames.size() - pre; ++f) {
        const double level = band_level(ch->frames[pre + f]);
        // There are 48 samples to the millisecond, so frame 0 ends at 10.67 ms and frame 10 at
        // 117.33 ms.
        const double end_ms = (512.0 * double(f + 1)) / 48.0; // the frame's last sample
        const double since_burst = std::fmod(end_ms, 200.0);
        // A frame must be loud while its newest 512 samples still touch a burst, that is up to 5 +
        // 10.67 ms after the burst began. It must be quiet from 100 ms on, long after the burst
        // has left the 42.67 ms window. Frames in between are left unchecked, because the burst is
        // then moving out of the window.
        if (since_burst < 5.0 + 512.0 / 48.0 && end_ms > 5.0) {
            EXPECT_GE(level, 0.15) << "frame " << f << " at " << end_ms << " ms";
        } else if (since_burst > 100.0) {
            EXPECT_LT(level, 0.15) << "frame " << f << " at " << end_ms << " ms";
        }
    }
    EXPECT_GE(band_level(ch->frames[pre]), 0.15) << "click 0 shows in the train's first frame";
}

TEST(Impulse, OneAtATimeAndAnExitingThreadNeverEndsItsSuccessor) {
    ASSERT_FALSE(audio_impulse::impulse_active());
    audio_impulse::stop_impulse(); // with nothing running: changes nothing
    ASSERT_FALSE(audio_impulse::impulse_active());

    // Held at its first sleep inside the train (the pre-roll before it runs through).
    auto gated = [](Gate& gate, std::promise<void>& exited) {
        LoopHooks h;
        // Shared ownership, because two hooks use the flag after this lambda has returned.
        auto in_train = std::make_shared<std::atomic<bool>>(false);
        // The time stands still, so a chunk after the first is not yet due and the loop has to
        // sleep, which leads it to the gate.
        h.now_ms = [] { return std::uint64_t(0); };
        h.on_start = [in_train](double) { in_train->store(true); };
        h.sleep_ms = [&gate, in_train](std::uint64_t) {
            if (in_train->load())
                gate.wait();
        };
        // A promise can be set only once, so each one belongs to a single generator. The gate and
        // the promise are captured by reference and must outlive that generator's thread.
        h.on_exit = [&exited] { exited.set_value(); };
        return h;
    };
    Gate gate_a, gate_b;
    std::promise<void> exit_a, exit_b;
    ASSERT_TRUE(audio_impulse::start_impulse(nullptr, 1000, 3, 5, 1000.0f, gated(gate_a, exit_a)));
    auto again = audio_impulse::start_impulse(nullptr, 1000, 3, 5, 1000.0f);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "impulse generator already running");

    // Stop A and start B while A's thread is still inside its loop.
    audio_impulse::stop_impulse();
    // stop_impulse frees the claim without waiting for the thread, so B can start while A still
    // sits at its gate. From here on two threads exist but only B holds the claim.
    ASSERT_TRUE(audio_impulse::start_impulse(nullptr, 1000, 3, 5, 1000.0f, gated(gate_b, exit_b)));
    gate_a.release();
    // The exit hook tells when A is really done, so the next check cannot pass merely because A
    // has not finished. The time limit turns a stuck thread into a failure.
    ASSERT_EQ(exit_a.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(audio_impulse::impulse_active()) << "A's exit left B's claim alone";
    auto third = audio_impulse::start_impulse(nullptr, 1000, 3, 5, 1000.0f);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "impulse generator already running");

    audio_impulse::stop_impulse();
    // Opened only after the stop, so B wakes to find its claim gone.
    gate_b.release();
    ASSERT_EQ(exit_b.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(audio_impulse::impulse_active());
}

TEST(Impulse, TheDispatcherRunsTheGeneratorBodies) {
    zl_test::FakeShell shell;
    app::CommandServices s = app::CommandServices::defaults();
    // The command bodies run inline here, but the generator still has its own thread, which is why
    // the end of this test has to wait for it.
    s.spawn_task = [](std::function<void()> task) { task(); };
    s.spawn_blocking = [](std::function<void()> task) { task(); };
    app::Dispatcher dispatcher(shell, std::move(s));
    app::plug_audio_commands(dispatcher.bodies());
    shell.set_command_handler(dispatcher.handler());
    shell::WindowDef main;
    main.label = "main";
    main.url = "http://127.0.0.1:40123/index.html";
    ASSERT_TRUE(shell.create_window(main));
    // Everything but count is valid, so the refusal below can only come from the zero, and it must
    // arrive with the same text as from check_train.
    const nlohmann::json args = {{"onAudio", {{"__zelvChannel", "c1-abc"}}},
                                 {"intervalMs", 1000},
                                 {"count", 0},
                                 {"frequencyHz", 1000},
                                 {"burstDurMs", 5}};
    auto r = shell.call("start_calibration_impulse", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "count must be in 1..=500, got 0");

    // A start answers once the train runs, with its start on the wall clock.
    auto wall_ms = [] {
        using namespace std::chrono;
        return double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    };
    // The shortest train allowed, one interval of 50 ms, keeps this run on the real clock brief.
    nlohmann::json one = args;
    one["count"] = 1;
    one["intervalMs"] = 50;
    const double before = wall_ms();
    auto started = shell.call("start_calibration_impulse", one);
    // Both readings are cut to whole milliseconds. A start at 1000.9 ms with the second reading at
    // 1000 would lie above it, so one millisecond is added to the upper bound.
    const double after = wall_ms() + 1;
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->is_object() && (*started)["startedAtMs"].is_number()) << started->dump();
    const double at = (*started)["startedAtMs"].get<double>();
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);

    auto stop = shell.call("stop_calibration_impulse", nlohmann::json::object());
    ASSERT_TRUE(stop) << stop.error();
    EXPECT_TRUE(stop->is_null());
    // The deadline uses the steady clock, which a change of the system time cannot move, unlike
    // the wall clock that startedAtMs is compared with.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         audio_impulse::impulse_active() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(audio_impulse::impulse_active());
}
