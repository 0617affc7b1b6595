#pragma once
// The process-wide ring of the last 256 analysis frames, read by the HTTP interface.
//
// Threads: `record` runs on the thread that analyses audio (capture IO thread, impulse generator)
// and may wait on the ring's mutex; that mutex is held only for constant work (at most 256 frames
// copied). The audio path uses `Recorder`, which only tries the mutex and keeps frames it could
// not insert yet for its next call, so an audio thread never waits on a reader. `since`,
// `latest` and `clear` run on any thread and copy frames out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvora_lab::audio_frames {

inline constexpr std::size_t k_ring_capacity = 256;
inline constexpr std::size_t k_band_count = 32;

/// One analysis frame; `seq` and `t_ms` are stamped by the ring.
struct AudioFrame {
    std::uint64_t seq = 0;
    std::uint64_t t_ms = 0;
    std::uint8_t peak = 0;
    float rms = 0;
    float pitch_hz = 0;
    float centroid_hz = 0;
    float flux = 0;
    float spectrum_energy = 0;
    std::uint32_t bin_count = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t fft_size = 0;
    std::array<std::uint8_t, k_band_count> spectrum{};
};

struct SinceResult {
    std::vector<AudioFrame> frames; // oldest first
    std::uint64_t last_seq = 0;
    bool gap = false; // frames between `after` and the oldest held were overwritten
};

/// Milliseconds since the ring's time origin, fixed by the first call in the process.
std::uint64_t elapsed_ms();

/// Stamps seq and tMs and appends the frame, evicting the oldest when 256 are held.
void record(AudioFrame frame);
/// Frames with seq > after, oldest first, at most `max`.
SinceResult since(std::uint64_t after, std::size_t max);
std::optional<AudioFrame> latest();
/// Empties the ring; the next frame gets seq 1. The time origin stays.
void clear();

/// Inserts frames for one audio thread without ever waiting for the ring's mutex. A frame that
/// meets a busy mutex is time-stamped at once and kept (up to `k_pending`) until the next call
/// finds the mutex free; only when that backlog is full is the oldest pending frame lost. A lost
/// frame still takes its sequence number (given when the ring is next reached), so a reader sees
/// the hole.
class Recorder {
public:
    static constexpr std::size_t k_pending = 16;
    void offer(AudioFrame frame);
    /// Inserts whatever is pending, waiting for the mutex (called off the audio path).
    void flush();
    std::uint64_t lost() const { return m_lost; }
    std::size_t pending() const { return m_count; }

private:
    template <typename R> void drain(R& ring);
    std::array<AudioFrame, k_pending> m_pending{};
    std::size_t m_first = 0;
    std::size_t m_count = 0;
    std::uint64_t m_lost = 0;
    std::uint64_t m_unnumbered = 0; // lost frames whose sequence numbers are not yet taken
};

/// Holds the ring's mutex, as a reader would (tests of the audio path's behaviour).
[[nodiscard]] std::unique_lock<std::mutex> hold_ring_lock();

/// The JSON object of one frame: twelve keys in sorted order, singles widened to doubles.
nlohmann::json to_json(const AudioFrame& frame);
/// The JSON array of frames, oldest first, compact.
std::string write_list(std::span<const AudioFrame> frames);

} // namespace zelvora_lab::audio_frames
