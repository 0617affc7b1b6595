#pragma once
// The spectrum analyser: every 512 new mono samples it windows the last 2048, takes a real FFT,
// quantises the 1025 magnitudes to bytes, smooths them over time, derives centroid, normalised
// flux and a held pitch, records an AudioFrame and sends a BNS2 frame down the page's channel.
//
// Threads: an analyser is used by one thread at a time (the capture block holds it under a
// mutex of its own; the impulse generator owns its own). Inside, the only shared state touched
// is the frame ring (never waited on: see audio_frames::Recorder) and the atomic frame counter.
// Every buffer is allocated in the constructor; analysing a frame allocates nothing, and a
// failing send is logged once per analyser and then counted.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/channel.hpp"
#include "audio/frames.hpp"
#include "audio/pitch.hpp"
#include "audio/wire.hpp"

struct kiss_fftr_state;

namespace zelvora_lab::audio_capture {

inline constexpr std::size_t k_fft_size = 2048;
inline constexpr std::size_t k_hop = 512;
inline constexpr std::size_t k_bins = k_fft_size / 2 + 1;
inline constexpr double k_pitch_power_threshold = 5.0;
inline constexpr double k_pitch_clarity_threshold = 0.7;

/// BNS2 frames sent successfully by any analyser since the last capture start.
extern std::atomic<std::uint64_t> FRAMES_EMITTED;

/// What one analysed frame produced (kept for tests and the calibration run).
struct FrameResult {
    std::array<std::uint8_t, k_bins> bins{};
    float centroid_hz = 0;
    float flux_raw = 0;
    float flux = 0;
    float pitch_hz = 0;
    audio_frames::AudioFrame frame;
};

class Spectrum {
public:
    explicit Spectrum(std::uint32_t sample_rate);
    ~Spectrum();
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    /// Feeds samples in order; analyses, records and sends a frame whenever 512 new samples
    /// have arrived since the last one and at least 2048 are held. Never fails.
    void push_mono(std::span<const float> samples, audio_channel::ByteChannel* channel);

    std::uint32_t sample_rate() const { return m_sample_rate; }
    std::uint64_t total_samples() const { return m_total; }
    std::uint64_t frames_analysed() const { return m_frames_analysed; }
    std::uint64_t frames_sent() const { return m_frames_sent; }
    std::uint64_t send_failures() const { return m_send_failures; }
    float flux_max() const { return m_flux_max; }
    /// The last analysed frame.
    const FrameResult& last() const { return m_last; }
    /// The bytes of the last BNS2 frame built.
    std::span<const std::uint8_t> last_wire() const { return {m_wire.data(), m_wire.size()}; }
    /// Inserts AudioFrames that met a busy ring (call off the audio path).
    void flush_records() { m_recorder.flush(); }

private:
    void compute_and_send(audio_channel::ByteChannel* channel);

    std::uint32_t m_sample_rate;
    std::vector<float> m_ring;
    std::vector<float> m_window;
    kiss_fftr_state* m_plan = nullptr;
    std::vector<float> m_fft_in;
    std::vector<float> m_fft_out; // (re, im) pairs
    audio_pitch::McLeod m_pitch;
    std::vector<double> m_pitch_in;
    std::array<std::uint8_t, k_bins> m_prev_smoothed{};
    bool m_have_prev_smoothed = false;
    std::array<std::uint8_t, k_bins> m_prev_flux{};
    bool m_have_prev_flux = false;
    std::uint64_t m_total = 0;
    std::uint64_t m_since_frame = 0;
    std::uint64_t m_frames_analysed = 0;
    std::uint64_t m_frames_sent = 0;
    std::uint64_t m_send_failures = 0;
    float m_flux_max = 1.0f;
    float m_pitch_hz = 0;
    FrameResult m_last;
    std::array<std::uint8_t, audio_wire::bns2_size(k_bins)> m_wire{};
    audio_frames::Recorder m_recorder;
};

} // namespace zelvora_lab::audio_capture
