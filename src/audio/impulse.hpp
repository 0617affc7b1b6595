#pragma once
// The calibration impulse generator: a train of sine bursts synthesised at 48 kHz and pushed, in
// 5 ms chunks paced by a monotonic clock, through a private spectrum analyser whose BNS2 frames
// go to the page's byte channel, exactly as system-audio capture sends them. One generator runs
// at a time.
//
// Threads: `start_impulse` and `stop_impulse` run on any thread (the command tasks). The loop
// runs on its own detached thread "calibration-impulse", which alone uses the analyser and the
// channel. `IMPULSE_ACTIVE` is the only shared state: it holds the running generator's claim (a
// generation number, 0 when idle). A start claims it with one compare-exchange; a stop clears it;
// the loop reads it once per chunk and stops when it no longer holds its own claim; an exiting
// thread clears the claim only when it is still its own, so a generator started just after a
// stop is never ended by the previous thread's exit.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "audio/channel.hpp"
#include "util/result.hpp"

namespace zelvora_lab::audio_impulse {

inline constexpr std::uint32_t k_sample_rate = 48000;
inline constexpr std::uint32_t k_chunk_samples = 240; // 5 ms
inline constexpr std::uint32_t k_chunk_ms = 5;
inline constexpr std::uint32_t k_samples_per_ms = 48;
inline constexpr float k_nyquist_hz = 24000.0f;
inline constexpr std::uint32_t k_max_count = 500;
/// Silence fed to a fresh analyser before the train: it sends its first frame once it holds a
/// whole window (2048 samples), so without this the first click would be seen a window late.
/// With 1536 samples the first frame falls one hop (512 samples) into the train.
inline constexpr std::uint32_t k_lead_in_samples = 1536;
/// Silence pushed in real time after the lead-in and before the train, so the page is already
/// receiving frames at their pace when burst 0 comes: the first frames of a fresh channel cost
/// the page's thread far more to receive than the later ones, and the bursts would pay for it.
/// 32 chunks (160 ms, 7680 samples = 15 hops) keep the frames where the lead-in put them: the
/// first frame holding burst 0 still falls one hop into the train.
inline constexpr std::uint32_t k_pre_roll_chunks = 32;

/// The running generator's claim; 0 while idle.
extern std::atomic<std::uint64_t> IMPULSE_ACTIVE;

/// True while a generator is claimed or running.
bool impulse_active();

struct Train {
    std::uint32_t interval_ms = 0;
    std::uint32_t count = 0;
    std::uint32_t burst_dur_ms = 0;
    float frequency_hz = 0;
};

/// The first rule the train breaks, as the command's error text; nullopt when it is valid.
std::optional<std::string> check_train(const Train& train);

/// What the loop reaches outside itself; tests replace the clock and watch the samples.
struct LoopHooks {
    /// Milliseconds on a monotonic clock.
    std::function<std::uint64_t()> now_ms;
    /// Sleeps about `ms` milliseconds.
    std::function<void(std::uint64_t ms)> sleep_ms;
    /// Sees every chunk of the train just before it is analysed.
    std::function<void(std::uint64_t chunk, std::span<const float> samples)> on_chunk;
    /// Runs on the generator thread once the loop has ended and the claim is released.
    std::function<void()> on_exit;
    /// Runs on the generator thread as the train starts, with the wall-clock time of burst 0's
    /// first sample (milliseconds since the Unix epoch, the clock the page's Date reads).
    std::function<void(double wall_ms)> on_start;
};

/// Runs the whole train through a private analyser, sending its frames on `channel`, while
/// `claim` is held in `IMPULSE_ACTIVE`. Returns the number of chunks pushed.
std::uint64_t run_impulse_loop(audio_channel::ChannelRef channel, const Train& train,
                               std::uint64_t claim, const LoopHooks& hooks = {});

/// Checks the train, claims the generator and starts its thread; answers once the thread has
/// started the train, with its start time (wall clock, as `LoopHooks::on_start` gets it), so a
/// caller can date burst k at start + k × interval_ms. The error text of the first failure
/// otherwise ("impulse generator already running" when one runs). The channel is released on
/// every error.
Result<double> start_impulse(audio_channel::ChannelRef channel, std::uint32_t interval_ms,
                             std::uint32_t count, std::uint32_t burst_dur_ms, float frequency_hz,
                             LoopHooks hooks = {});

/// Clears the claim: the running loop stops at its next chunk. Does nothing when idle.
void stop_impulse();

} // namespace zelvora_lab::audio_impulse
