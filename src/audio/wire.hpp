#pragma once
// The two binary page feeds: BNS2 spectrum frames and PCM1 sample frames, little-endian, each
// opening with a four-letter magic. Writers fill caller-owned buffers (no allocation on the audio
// path); readers check length, magic and sizes and refuse what does not agree.
//
// Threads: pure functions, any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace zelvora_lab::audio_wire {

inline constexpr std::size_t k_bns2_header = 36; // 20 + 4 × 4 features
inline constexpr std::size_t k_pcm1_header = 16;

struct BnsFeatures {
    float centroid_hz = 0;
    float flux = 0;
    float onset = 0;
    float pitch_hz = 0;
};

/// Byte length of a BNS2 frame with `bins` bins; SIZE_MAX, a size no buffer reaches, when it
/// does not fit a size_t.
constexpr std::size_t bns2_size(std::size_t bins) {
    return bins > SIZE_MAX - k_bns2_header ? SIZE_MAX : k_bns2_header + bins;
}
/// Writes a BNS2 frame into `out` (at least bns2_size(bins.size()) bytes); returns its length.
std::size_t write_bns2(std::span<std::uint8_t> out, std::uint32_t sample_rate,
                       const BnsFeatures& features, std::span<const std::uint8_t> bins);

/// A decoded spectrum frame (BNS2 or the older BNS1, which has no features).
struct BnsFrame {
    std::string magic;
    std::uint32_t sample_rate = 0;
    std::uint32_t flags = 0;
    std::uint32_t feature_count = 0;
    BnsFeatures features; // slots the feature count does not cover stay 0
    std::vector<std::uint8_t> bins;
};
/// Reads a spectrum frame; fails with the reason when length, magic or sizes disagree.
Result<BnsFrame> read_bns(std::span<const std::uint8_t> bytes);

/// Byte length of a PCM1 frame; SIZE_MAX, a size no buffer reaches, when it does not fit a
/// size_t.
constexpr std::size_t pcm1_size(std::size_t frames, std::size_t channels) {
    constexpr std::size_t room = (SIZE_MAX - k_pcm1_header) / 4;
    if (frames != 0 && channels > room / frames)
        return SIZE_MAX;
    return k_pcm1_header + 4 * frames * channels;
}
/// Writes the PCM1 header; the caller writes the samples after it.
void write_pcm1_header(std::span<std::uint8_t> out, std::uint32_t sample_rate, std::uint32_t frames,
                       std::uint32_t channels);

struct PcmFrame {
    std::uint32_t sample_rate = 0;
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples; // interleaved
};
Result<PcmFrame> read_pcm1(std::span<const std::uint8_t> bytes);

/// Little-endian stores and loads at any alignment.
void put_u32(std::uint8_t* p, std::uint32_t v);
void put_f32(std::uint8_t* p, float v);
std::uint32_t get_u32(const std::uint8_t* p);
float get_f32(const std::uint8_t* p);

} // namespace zelvora_lab::audio_wire
