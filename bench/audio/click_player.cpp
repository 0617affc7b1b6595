// Plays silence into the default sink (PULSE_SERVER) and, on each "click" line read from stdin,
// a short burst; answers each with one JSON line telling when the burst's first sample plays,
// on the wall clock, so another process can time what it sees of the click. The timing is the
// one the host's own click-latency benchmark uses: after each 5 ms write the server's reported
// playback latency says when the last written sample plays, and the burst's first sample plays
// that much earlier than it as it sits samples before the end of the write.
//
//   zl_click_player [--hz F] [--ms D] [--amp A]
//     F  burst frequency in Hz; 0 (the default) alternates ±A at half the sample rate
//     D  burst length in ms (default 5), A its amplitude (default 0.9)
//
// Output: "ready" once the stream plays; then per click
//   {"played_ms":<epoch ms>,"written_ms":<epoch ms>,"latency_us":<server latency>}
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <numbers>
#include <string>
#include <thread>

#include "support/pulse_server.hpp"

namespace {

constexpr unsigned k_rate = 48000;
constexpr std::uint64_t k_none = ~0ull;

double epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv) {
    double hz = 0, ms = 5, amp = 0.9;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const double v = std::atof(argv[i + 1]);
        if (k == "--hz")
            hz = v;
        else if (k == "--ms")
            ms = v;
        else if (k == "--amp")
            amp = v;
        else {
            std::fprintf(stderr, "zl_click_player: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    const auto len = static_cast<std::uint64_t>(ms * k_rate / 1000);
    std::atomic<std::uint64_t> click_at{k_none};
    std::atomic<bool> timed{false};
    std::atomic<double> played_ms{0}, written_ms{0};
    std::atomic<std::uint64_t> latency{0};
    zl_test::Player player(
        [&](std::uint64_t i) {
            const auto c = click_at.load();
            if (c == k_none || i < c || i >= c + len)
                return 0.0f;
            if (hz <= 0)
                return float((i - c) % 2 ? amp : -amp);
            return float(amp * std::sin(2 * std::numbers::pi * hz * double(i - c) / k_rate));
        },
        k_rate,
        [&](std::uint64_t end, std::uint64_t latency_us) {
            const auto c = click_at.load();
            if (c == k_none || timed.load() || end <= c)
                return;
            const auto now = std::chrono::system_clock::now();
            // The last written sample plays in `latency_us`; the click's first one before it.
            const double ahead_us = double(latency_us) - double(end - c) * 1e6 / k_rate;
            written_ms = epoch_ms(now);
            played_ms = epoch_ms(now) + std::max(0.0, ahead_us) / 1000;
            latency = latency_us;
            timed = true;
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (player.written() < k_rate / 10) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "zl_click_player: the stream did not start\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "click")
            continue;
        timed = false;
        const auto c = player.written() + 480;
        click_at = c;
        while (!timed.load() || player.written() < c + len)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        click_at = k_none;
        char out[160];
        std::snprintf(
            out, sizeof out, "{\"played_ms\":%.3f,\"written_ms\":%.3f,\"latency_us\":%llu}",
            played_ms.load(), written_ms.load(), static_cast<unsigned long long>(latency.load()));
        std::cout << out << std::endl;
    }
    return 0;
}
