/*
 * Synthesises sine bursts chunk by chunk and feeds them to a spectrum analyser at real-time pace,
 * on a detached thread. start_impulse validates the train, takes the claim, spawns the thread and
 * then blocks until run_impulse_loop, past its silent lead-in and pre-roll, reports the start time
 * through a promise. From then on the two sides share just the claim number, which the loop
 * compares with its own before each chunk. Deadlines are counted from a fixed start, so a late
 * wake-up delays one chunk and does not shift the ones after it.
 */
#include "audio/impulse.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <memory>
#include <pthread.h>
#include <string_view>
#include <system_error>
#include <thread>

#include "audio/spectrum.hpp"
#include "log/log_init.hpp"

namespace zelvora_lab::audio_impulse {

std::atomic<std::uint64_t> IMPULSE_ACTIVE{0};

namespace {

constexpr const char* k_module = "audio.impulse";
constexpr float k_two_pi = 6.2831855f;

std::atomic<std::uint64_t> g_next_claim{0};

// The float's shortest round-trip digits in plain decimal, never with an exponent: 100000,
// 0.5, 0.0000001. A value that has no decimal form is written NaN, inf or -inf.
std::string shortest(float v) {
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    // The shortest digits come in scientific form ("3.4028235e+38", "1e+05"); fixed form would
    // give the exact binary value of a large float instead
    // (340282346638528859811704183484516925440).
    std::array<char, 32> buf{};
    // 24000 is printed as 2.4e+04: digits "24", exponent 4, so whole is 5 and three zeros are
    // appended. 440.5 is 4.405e+02: whole is 3 of 4 digits, giving "440.5". 0.5 is 5e-01: whole is
    // 0, so "0." goes in front.
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    const std::string_view sci(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    const std::size_t e_at = sci.find('e');
    std::string out;
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
        if (c == '-')
            out += c;
        else if (c != '.')
            digits += c;
    }
    int exp10 = 0;
    const std::string_view e_text = sci.substr(e_at + 1);
    // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over.
    std::from_chars(e_text.data() + (e_text.front() == '+' ? 1 : 0), e_text.data() + e_text.size(),
                    exp10);
    // The digits are d.ddd × 10^exp10: `whole` of them come before the decimal point.
    const long whole = long(exp10) + 1;
    const long n = long(digits.size());
    if (whole <= 0)
        out += "0." + std::string(std::size_t(-whole), '0') + digits;
    else if (whole >= n)
        out += digits + std::string(std::size_t(whole - n), '0');
    else
        out += digits.substr(0, std::size_t(whole)) + "." + digits.substr(std::size_t(whole));
    return out;
}

double wall_clock_ms() {
    using namespace std::chrono;
    // Counting microseconds and dividing as a double keeps the fraction of a millisecond.
    return static_cast<double>(
               duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
           1000.0;
}

std::uint64_t steady_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleep_for_ms(std::uint64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Clears the claim only when it is still `claim`: a newer generator's claim stays.
void release(std::uint64_t claim) {
    // A failed exchange writes the current value into its first argument, so a local copy is
    // passed.
    std::uint64_t expected = claim;
    IMPULSE_ACTIVE.compare_exchange_strong(expected, 0);
}

} // namespace

bool impulse_active() {
    return IMPULSE_ACTIVE.load() != 0;
}

// The rules run in order and the first failure is reported. The burst rule compares with
// interval_ms, which has passed its own range check by then; a burst shorter than its interval
// leaves silence between bursts.
std::optional<std::string> check_train(const Train& t) {
    if (t.count < 1 || t.count > k_max_count) {
        return "count must be in 1..=" + std::to_string(k_max_count) + ", got " +
               std::to_string(t.count);
    }
    if (t.interval_ms < 50 || t.interval_ms > 10000)
        return "interval_ms must be in 50..=10000, got " + std::to_string(t.interval_ms);
    if (t.burst_dur_ms < 1 || t.burst_dur_ms >= t.interval_ms) {
        return "burst_dur_ms must be in 1..interval_ms (" + std::to_string(t.interval_ms) +
               "), got " + std::to_string(t.burst_dur_ms);
    }
    // Written as a negated range so that NaN, for which each comparison is false, is rejected too.
    if (!(t.frequency_hz > 0.0f && t.frequency_hz <= k_nyquist_hz)) {
        return "frequency_hz must be in (0, Nyquist=" + shortest(k_nyquist_hz) + "), got " +
               shortest(t.frequency_hz);
    }
    return std::nullopt;
}

std::uint64_t run_impulse_loop(audio_channel::ChannelRef channel, const Train& t,
                               std::uint64_t claim, const LoopHooks& hooks) {
    // An empty hook falls back to the real clock or sleep, so a test can replace either one.
    const auto now = hooks.now_ms ? hooks.now_ms : std::function<std::uint64_t()>(steady_ms);
    const auto sleep =
        hooks.sleep_ms ? hooks.sleep_ms : std::function<void(std::uint64_t)>(sleep_for_ms);
    auto spectrum = std::make_unique<audio_capture::Spectrum>(k_sample_rate);
    std::array<float, k_chunk_samples> buf{};

    // The lead-in is silence and yields no frame (the analyser needs 2048 samples for one).
    for (std::uint32_t left = k_lead_in_samples; left > 0;) {
        // The 1536 samples go in as six chunks of 240 and a last one of 96; buf is still all zeros
        // here.
        const std::uint32_t n = std::min(left, k_chunk_samples);
        spectrum->push_mono(std::span(buf).first(n), channel.get());
        left -= n;
    }

    // The pre-roll: silent chunks at the train's pace (a stop ends it; the train then stops at
    // its first chunk), then the train's first chunk one chunk after the last of them.
    const std::uint64_t roll_start = now();
    for (std::uint32_t p = 0; p < k_pre_roll_chunks && IMPULSE_ACTIVE.load() == claim; ++p) {
        // Chunk p is due 5 × p ms after roll_start. For p = 3 with 12 ms gone, the loop sleeps 3
        // ms; when it is already late it pushes at once and catches up.
        const std::uint64_t elapsed = now() - roll_start;
        if (k_chunk_ms * p > elapsed)
            sleep(k_chunk_ms * p - elapsed);
        spectrum->push_mono(buf, channel.get());
        spectrum->flush_records();
    }
    // The last pre-roll chunk was due at 155 ms, so the wait to 160 ms gives the train's first
    // chunk its regular slot. This wait does not look at the claim.
    if (const std::uint64_t elapsed = now() - roll_start; k_chunk_ms * k_pre_roll_chunks > elapsed)
        sleep(k_chunk_ms * k_pre_roll_chunks - elapsed);

    // Three bursts at an interval of 500 ms make 1500 ms, or 300 chunks. The train thus includes
    // the silence after its last burst.
    const std::uint64_t total = std::uint64_t(t.interval_ms) * t.count / k_chunk_ms;
    // Both clocks are read back to back, so the reported wall time and the zero point of the
    // pacing mean the same moment.
    const std::uint64_t start = now();
    if (hooks.on_start)
        hooks.on_start(wall_clock_ms());
    // Radians per sample: 1000 Hz gives about 0.131, or 48 samples a cycle.
    const float step = t.frequency_hz * k_two_pi / static_cast<float>(k_sample_rate);
    float phase = 0.0f;
    std::uint64_t pushed = 0;
    for (std::uint64_t i = 0; i < total; ++i) {
        // Compared with the loop's own claim and not with 0, because after a stop a newer
        // generator may already have stored its number.
        if (IMPULSE_ACTIVE.load() != claim) {
            log_init::info(k_module, "stop_impulse honored", {{"chunk_idx", i}});
            break;
        }
        const std::uint64_t target = k_chunk_ms * i;
        const std::uint64_t elapsed = now() - start;
        if (target > elapsed)
            sleep(target - elapsed);

        bool first_in_burst = false;
        for (std::uint32_t j = 0; j < k_chunk_samples; ++j) {
            // Chunk 20, sample 100 lies at 100 + 2 = 102 ms. With an interval of 100 ms and a
            // burst of 10 ms, that is 2 ms into burst 1, so it sounds.
            const std::uint64_t ms = k_chunk_ms * i + j / k_samples_per_ms;
            const bool in_burst =
                ms / t.interval_ms < t.count && ms % t.interval_ms < t.burst_dur_ms;
            if (j == 0)
                first_in_burst = in_burst;
            if (in_burst) {
                buf[j] = std::sin(phase);
                phase += step;
                // The accepted frequencies keep step at about half a turn or less, so one
                // subtraction is enough; the wrap keeps phase small, where a float is precise.
                if (phase > k_two_pi)
                    phase -= k_two_pi;
            } else {
                buf[j] = 0.0f;
                // Resetting in the silence makes each burst start at sin(0) with the same
                // waveform. Within a burst, phase carries over from chunk to chunk.
                phase = 0.0f;
            }
        }
        if (i == 0) {
            log_init::info(k_module, "first chunk pushed",
                           {{"chunk_idx", std::uint64_t(0)},
                            {"samples", k_chunk_samples},
                            {"in_burst_at_chunk_start", first_in_burst}});
        }
        if (hooks.on_chunk)
            hooks.on_chunk(i, buf);
        spectrum->push_mono(buf, channel.get());
        spectrum->flush_records();
        ++pushed;
    }
    if (pushed == total) {
        log_init::info(k_module, "impulse loop complete (all chunks pushed)",
                       {{"total_chunks", total}, {"wall_clock_ms", now() - start}});
    }
    return pushed;
}

Result<double> start_impulse(audio_channel::ChannelRef channel, std::uint32_t interval_ms,
                             std::uint32_t count, std::uint32_t burst_dur_ms, float frequency_hz,
                             LoopHooks hooks) {
    const Train train{interval_ms, count, burst_dur_ms, frequency_hz};
    if (auto e = check_train(train))
        return fail(*e);
    // Adding 1 keeps 0 free to mean idle. A start that loses the exchange below uses up its
    // number, which does no harm since claims need only differ.
    const std::uint64_t claim = g_next_claim.fetch_add(1) + 1;
    std::uint64_t idle = 0;
    if (!IMPULSE_ACTIVE.compare_exchange_strong(idle, claim))
        return fail("impulse generator already running");
    log_init::info(k_module, "start_impulse",
                   {{"interval_ms", interval_ms},
                    {"count", count},
                    {"frequency_hz", frequency_hz},
                    {"burst_dur_ms", burst_dur_ms}});
    // The thread tells when its train starts; a loop that fails before that breaks the promise.
    auto started = std::make_shared<std::promise<double>>();
    std::future<double> start_time = started->get_future();
    // The promise is held by a shared pointer because std::function needs a copyable callable and
    // a promise can only be moved. It is fulfilled before the caller's own hook runs, so that hook
    // does not delay the answer.
    hooks.on_start = [started, then = std::move(hooks.on_start)](double wall_ms) {
        started->set_value(wall_ms);
        if (then)
            then(wall_ms);
    };
    try {
        std::thread th(
            [channel = std::move(channel), train, claim, hooks = std::move(hooks)]() mutable {
                // An exception leaving a thread's function would end the process, so it is logged
                // here and the claim is still released below.
                try {
                    run_impulse_loop(std::move(channel), train, claim, hooks);
                } catch (const std::exception& e) {
                    log_init::error(k_module, "impulse loop failed", {{"error", e.what()}});
                }
                channel.reset();
                // Released before on_exit runs, so a hook that starts another generator finds the
                // claim free.
                release(claim);
                log_init::info(k_module, "impulse loop exited");
                if (hooks.on_exit)
                    hooks.on_exit();
            });
        pthread_setname_np(th.native_handle(), "calibration-impulse");
        th.detach();
    } catch (const std::system_error& e) {
        // No thread exists to give the claim back in this case, and keeping it would block later
        // starts.
        release(claim);
        return fail(std::string("failed to spawn impulse thread: ") + e.what());
    }
    try {
        return start_time.get();
    } catch (const std::future_error&) {
        return fail("impulse loop failed before its first chunk");
    }
}

void stop_impulse() {
    // This does not wait for the thread: a new start can succeed while the old loop is still
    // finishing its chunk or sleeping.
    IMPULSE_ACTIVE.store(0);
}

} // namespace zelvora_lab::audio_impulse
