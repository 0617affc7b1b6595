/*
 * Encodes and decodes the two binary frame formats on top of put_u32 and get_u32, so that neither
 * host byte order nor alignment matters. The readers compare each declared size with the bytes at
 * hand before they read or allocate by it, and later reads rely on those earlier checks for their
 * bounds.
 */
#include "audio/wire.hpp"

#include <bit>
#include <cstring>
#include <fmt/format.h>

namespace zelvora_lab::audio_wire {

void put_u32(std::uint8_t* p, std::uint32_t v) {
    // Low byte first: 0x11223344 is stored as 44 33 22 11.
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
void put_f32(std::uint8_t* p, float v) {
    put_u32(p, std::bit_cast<std::uint32_t>(v));
}
std::uint32_t get_u32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before the shift; a promoted int shifted by 24 could run
    // into the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
float get_f32(const std::uint8_t* p) {
    return std::bit_cast<float>(get_u32(p));
}

std::size_t write_bns2(std::span<std::uint8_t> out, std::uint32_t sample_rate, const BnsFeatures& f,
                       std::span<const std::uint8_t> bins) {
    const std::size_t n = bns2_size(bins.size());
    // A short buffer is left untouched and reported as 0. A bin count that overflows the length
    // ends here too, because bns2_size then answers SIZE_MAX.
    if (out.size() < n)
        return 0;
    std::uint8_t* p = out.data();
    std::memcpy(p, "BNS2", 4);
    put_u32(p + 4, sample_rate);
    put_u32(p + 8, static_cast<std::uint32_t>(bins.size()));
    put_u32(p + 12, 1);
    put_u32(p + 16, 4);
    put_f32(p + 20, f.centroid_hz);
    put_f32(p + 24, f.flux);
    put_f32(p + 28, f.onset);
    put_f32(p + 32, f.pitch_hz);
    // An empty span may carry a null pointer, which memcpy must not be given even for 0 bytes.
    if (!bins.empty())
        std::memcpy(p + k_bns2_header, bins.data(), bins.size());
    return n;
}

Result<BnsFrame> read_bns(std::span<const std::uint8_t> b) {
    if (b.size() < 16)
        return fail(fmt::format("frame too short: {} bytes", b.size()));
    BnsFrame f;
    f.magic.assign(reinterpret_cast<const char*>(b.data()), 4);
    std::size_t header = 16;
    if (f.magic == "BNS2") {
        if (b.size() < 20)
            return fail(fmt::format("frame too short: {} bytes", b.size()));
        f.feature_count = get_u32(b.data() + 16);
        // Computed in 64 bits so a huge feature count cannot wrap around.
        const std::uint64_t h = 20 + 4ull * f.feature_count;
        if (h > b.size())
            return fail(fmt::format("header of {} bytes exceeds frame of {}", h, b.size()));
        header = static_cast<std::size_t>(h);
    } else if (f.magic != "BNS1") {
        return fail("magic mismatch");
    }
    f.sample_rate = get_u32(b.data() + 4);
    const std::uint32_t n = get_u32(b.data() + 8);
    f.flags = get_u32(b.data() + 12);
    // header is at most b.size() by now, so the subtraction cannot wrap. Bytes beyond the declared
    // bins are accepted and ignored.
    if (std::uint64_t{n} > b.size() - header)
        return fail(fmt::format("frame declares {} bins but carries {}", n, b.size() - header));
    // Feature number k ends at byte 20 + 4k, which lies inside the checked header when the count
    // is at least k. A count above 4 is allowed: the header length steps over the extra values.
    if (f.feature_count >= 1)
        f.features.centroid_hz = get_f32(b.data() + 20);
    if (f.feature_count >= 2)
        f.features.flux = get_f32(b.data() + 24);
    if (f.feature_count >= 3)
        f.features.onset = get_f32(b.data() + 28);
    if (f.feature_count >= 4)
        f.features.pitch_hz = get_f32(b.data() + 32);
    f.bins.assign(b.begin() + static_cast<std::ptrdiff_t>(header),
                  b.begin() + static_cast<std::ptrdiff_t>(header + n));
    return f;
}

// out must hold at least 16 bytes; the length is not checked here.
void write_pcm1_header(std::span<std::uint8_t> out, std::uint32_t sample_rate, std::uint32_t frames,
                       std::uint32_t channels) {
    std::memcpy(out.data(), "PCM1", 4);
    put_u32(out.data() + 4, sample_rate);
    put_u32(out.data() + 8, frames);
    put_u32(out.data() + 12, channels);
}

Result<PcmFrame> read_pcm1(std::span<const std::uint8_t> b) {
    if (b.size() < k_pcm1_header)
        return fail(fmt::format("frame too short: {} bytes", b.size()));
    if (std::memcmp(b.data(), "PCM1", 4) != 0)
        return fail("magic mismatch");
    PcmFrame f;
    f.sample_rate = get_u32(b.data() + 4);
    f.frames = get_u32(b.data() + 8);
    f.channels = get_u32(b.data() + 12);
    // frames × channels fits 64 bits for any two u32 values; four bytes each may not, so the
    // payload size is compared in 128 bits and a frame of 2^31 × 2^31 cannot wrap to zero.
    const std::uint64_t samples = std::uint64_t{f.frames} * f.channels;
    const unsigned __int128 declared = static_cast<unsigned __int128>(samples) * 4;
    const std::size_t available = b.size() - k_pcm1_header;
    if (declared > available)
        return fail(
            fmt::format("payload truncated: declared {} available {}", declared, available));
    // The payload check above bounds this allocation by the bytes received: 2 frames of 2 channels
    // are 4 samples and need 16 payload bytes.
    f.samples.resize(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < f.samples.size(); ++i)
        f.samples[i] = get_f32(b.data() + k_pcm1_header + 4 * i);
    return f;
}

} // namespace zelvora_lab::audio_wire
