// Analysis cost per hop, and the latency from a click played into the sink to the BNS2 frame
// that shows it (through a private sound server and the libpulse capture).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <time.h>
#include <vector>

#include "audio/capture.hpp"
#include "audio/commands.hpp"
#include "audio/wire.hpp"
#include "support/pulse_server.hpp"

using namespace zelvora_lab;
using clock_type = std::chrono::steady_clock;

namespace {

// Takes a copy, so the caller's order survives the sort. The index is q times the size, rounded
// down and held to the last element: 10000 values at 0.99 give index 9900. The vector must not be
// empty, as size() - 1 would wrap.
double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

// A chord with noise: every bin non-zero and a pitch to find, as music would give.
std::vector<float> music(std::size_t n) {
    // A fixed seed gives the same noise on each run, so figures from two runs compare the same
    // input.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / 48000;
        v[i] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                     0.2 * std::sin(2 * std::numbers::pi * 330 * t) +
                     0.1 * std::sin(2 * std::numbers::pi * 1760 * t)) +
               noise(rng);
    }
    return v;
}

// Accepts and drops each frame, so the hop figures hold no delivery cost.
struct NullChannel : audio_channel::ByteChannel {
    bool send(std::span<const std::uint8_t>) override { return true; }
};

// Counts only the calling thread, so both readings of a pair must come from the thread that does
// the work.
double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Wall time per hop, and the thread's own CPU time per hop: on a loaded machine the wall
// figure's worst case is mostly time spent preempted.
void BM_AnalysisPerHop(benchmark::State& state) {
    constexpr std::size_t hops = 10000;
    // Enough for every hop: the last one ends at 1536 + 512 * 10000 = 5121536, within the 5122048
    // samples made.
    const auto sig = music(2048 + 512 * hops);
    NullChannel ch;
    std::vector<double> us, cpu;
    us.reserve(hops);
    cpu.reserve(hops);
    for (auto _ : state) {
        audio_capture::Spectrum s(48000);
        // Feeds 1536 samples untimed, so the first timed push brings the total to 2048.
        s.push_mono(std::span(sig).first(2048 - 512), &ch);
        // Clearing keeps the reserved capacity, so push_back does not allocate between the clock
        // readings.
        us.clear();
        cpu.clear();
        for (std::size_t h = 0; h < hops; ++h) {
            // The CPU clock is read outside the wall clock's pair: the wall figure excludes both
            // CPU clock calls, while the CPU figure includes a little of the wall clock's
            // bookkeeping.
            const double c0 = thread_cpu_us();
            const auto t0 = clock_type::now();
            s.push_mono(std::span(sig).subspan(2048 - 512 + 512 * h, 512), &ch);
            us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
            cpu.push_back(thread_cpu_us() - c0);
        }
        benchmark::DoNotOptimize(s.last().pitch_hz);
    }
    state.counters["median_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
    state.counters["worst_us"] = *std::max_element(us.begin(), us.end());
    state.counters["cpu_median_us"] = percentile(cpu, 0.5);
    state.counters["cpu_worst_us"] = *std::max_element(cpu.begin(), cpu.end());
    state.counters["hops"] = double(us.size());
}
// One iteration is enough, as it already times 10000 hops.
BENCHMARK(BM_AnalysisPerHop)->Iterations(1)->Unit(benchmark::kMillisecond);

// Notes the arrival of the first frame loud enough to show a click.
struct ClickChannel : audio_channel::ByteChannel {
    // Non-zero while a click is awaited. These fields are atomic because send() fills them while
    // the benchmark thread polls and resets them.
    std::atomic<std::int64_t> armed_at_ns{0};
    std::atomic<std::int64_t> seen_ns{0};
    std::atomic<std::uint64_t> frames{0};
    bool send(std::span<const std::uint8_t> b) override {
        ++frames;
        // Frames outside a wait, or after the first hit, are counted but not decoded, so seen_ns
        // keeps the earliest arrival.
        if (armed_at_ns.load() == 0 || seen_ns.load() != 0)
            return true;
        auto f = audio_wire::read_bns(b);
        if (f && *std::max_element(f->bins.begin(), f->bins.end()) > 150)
            seen_ns = clock_type::now().time_since_epoch().count();
        return true;
    }
};

void BM_ClickToFrameLatency(benchmark::State& state) {
    std::string why;
    auto server = zl_test::PrivatePulse::start(why);
    if (!server) {
        state.SkipWithError(("no private sound server: " + why).c_str());
        return;
    }
    // Marks that no click is scheduled; no real sample index reaches it.
    constexpr std::uint64_t k_none = ~0ull;
    std::atomic<std::uint64_t> click_at{k_none};
    std::atomic<std::int64_t> played_ns{0}, written_ns{0};
    zl_test::Player player(
        [&](std::uint64_t i) {
            // Read once, so both range tests below use the same click even if the benchmark thread
            // changes it meanwhile.
            const auto c = click_at.load();
            if (c == k_none || i < c || i >= c + 240)
                return 0.0f;
            return (i - c) % 2 ? 0.9f : -0.9f; // a 5 ms burst at half the sample rate's reach
        },
        48000,
        [&](std::uint64_t end, std::uint64_t latency_us) {
            const auto c = click_at.load();
            // Only the first write that reaches past the click's start is timed; later writes find
            // written_ns set and leave it.
            if (c == k_none || written_ns.load() != 0 || end <= c)
                return;
            const auto now = clock_type::now().time_since_epoch().count();
            written_ns = now;
            // The last written sample plays in `latency_us`; the click's first one before it.
            const double ahead_us = double(latency_us) - double(end - c) * 1e6 / 48000;
            // With 20000 us of latency and a write ending 240 samples (5000 us) after the click's
            // start, the click plays 15000 us from now. A negative result is held at zero.
            played_ns = now + std::int64_t(std::max(0.0, ahead_us) * 1000);
        });
    audio_capture::init_state({});
    auto ch = std::make_shared<ClickChannel>();
    if (!audio_commands::start_system_audio(ch)) {
        state.SkipWithError("start_system_audio failed");
        return;
    }
    const auto warm = clock_type::now() + std::chrono::seconds(6);
    // Waits for 50 frames so that capture is running before the first click; after six seconds the
    // run goes on regardless.
    while (ch->frames.load() < 50 && clock_type::now() < warm)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::vector<double> from_played, from_written;
    for (auto _ : state) {
        for (int k = 0; k < 40; ++k) {
            // The old results are cleared while the channel is still disarmed, so a late frame of
            // the previous click cannot fill seen_ns again.
            ch->seen_ns = 0;
            written_ns = 0;
            ch->armed_at_ns = clock_type::now().time_since_epoch().count();
            // 480 samples, or 10 ms, past what is written, so the burst's start still lies ahead
            // of the player.
            click_at = player.written() + 480;
            const auto limit = clock_type::now() + std::chrono::milliseconds(500);
            while ((ch->seen_ns.load() == 0 || written_ns.load() == 0) && clock_type::now() < limit)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            // A click that misses the 500 ms limit adds no value to either list; the "clicks"
            // counter tells how many of the 40 were measured.
            if (ch->seen_ns.load() && written_ns.load()) {
                from_played.push_back(double(ch->seen_ns.load() - played_ns.load()) / 1e6);
                from_written.push_back(double(ch->seen_ns.load() - written_ns.load()) / 1e6);
            }
            click_at = k_none;
            ch->armed_at_ns = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(150)); // let the window clear
        }
    }
    audio_capture::shutdown();
    if (from_played.empty()) {
        state.SkipWithError("no click came back");
        return;
    }
    state.counters["clicks"] = double(from_played.size());
    state.counters["played_to_frame_median_ms"] = percentile(from_played, 0.5);
    state.counters["played_to_frame_worst_ms"] =
        *std::max_element(from_played.begin(), from_played.end());
    state.counters["written_to_frame_median_ms"] = percentile(from_written, 0.5);
}
// A single iteration plays all 40 clicks.
BENCHMARK(BM_ClickToFrameLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
