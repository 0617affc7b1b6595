/*
 * Feeds synthetic tones and silence to the spectrum analyser and checks its byte bins, pitch,
 * centroid, flux and emitted frames, then tries the wire parsers on damaged and extreme headers.
 * Samples go in through push_mono, which analyses a 2048-sample window and then one more per 512
 * samples, and last() gives the newest result. Expected bins come from a slow transform written
 * here, so analyser and reference share no code. The frame ring and the FRAMES_EMITTED counter
 * belong to the whole process, so the test that reads them clears the first and takes a difference
 * of the second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "audio/frames.hpp"
#include "audio/spectrum.hpp"
#include "audio/wire.hpp"
#include "support/channels.hpp"

using namespace zelvora_lab;
using audio_capture::Spectrum;

namespace {

constexpr double k_pi = std::numbers::pi;

// The offset shifts the sample index, so a tone can be pushed in blocks without a phase jump: a
// block of 512 samples followed by one with offset 512 equals one block of 1024.
std::vector<float> sine(double hz, double amp, std::size_t n, std::uint32_t rate,
                        std::size_t offset = 0) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(amp * std::sin(2 * k_pi * hz * double(i + offset) / rate));
    return v;
}

using zl_test::CollectChannel;

// Byte bins of one frame computed straight from the definition (double-precision DFT).
std::vector<int> reference_bins(const std::vector<float>& frame) {
    std::vector<int> out(1025);
    for (std::size_t k = 0; k < 1025; ++k) {
        std::complex<double> acc = 0;
        for (std::size_t i = 0; i < 2048; ++i) {
            // Dividing by 2047 rather than 2048 makes the window symmetric, with zero weight on
            // both the first and the last sample.
            const double w = 0.5 * (1 - std::cos(2 * k_pi * double(i) / 2047.0));
            acc += double(frame[i]) * w * std::polar(1.0, -2 * k_pi * double(k * i) / 2048.0);
        }
        const double m = std::abs(acc) / 2048.0;
        // A magnitude near zero is set to -100 dB instead of going through the logarithm. The
        // range -100 to -30 dB then maps to 0 to 255: a magnitude of 0.0125 is about -38 dB, and
        // 62 / 70 * 255 truncates to 225.
        double l = m > 1e-10 ? 20 * std::log10(m) : -100;
        l = std::clamp(l, -100.0, -30.0);
        out[k] = std::min(255, int((l + 100) / 70 * 255));
    }
    return out;
}

TEST(Spectrum, HopCountingDoesNotDependOnHowSamplesAreSplit) {
    // These 6756 samples give one frame at 2048 and one for each full hop in the remaining 4708,
    // which is 9, so 10 in all with 100 samples left waiting.
    const auto sig = sine(440, 0.5, 2048 + 512 * 9 + 100, 48000);
    Spectrum whole(48000), pieces(48000);
    whole.push_mono(std::span(sig).first(2047), nullptr);
    EXPECT_EQ(whole.frames_analysed(), 0u) << "fewer than 2048 samples give no frame";
    whole.push_mono(std::span(sig).subspan(2047, 1), nullptr);
    EXPECT_EQ(whole.frames_analysed(), 1u) << "the 2048th sample gives the first frame";
    whole.push_mono(std::span(sig).subspan(2048), nullptr);
    // The sizes fall just under, just over and at multiples of the hop of 512, so pieces end at
    // changing places within a hop. One round covers 4059 samples; the list is then cycled, and
    // the last piece is cut to the 638 that remain.
    const std::size_t sizes[] = {1, 7, 511, 513, 3, 1024, 2000};
    std::size_t at = 0, i = 0;
    while (at < sig.size()) {
        const std::size_t n = std::min(sizes[i++ % 7], sig.size() - at);
        pieces.push_mono(std::span(sig).subspan(at, n), nullptr);
        at += n;
    }
    EXPECT_EQ(whole.frames_analysed(), 10u);
    EXPECT_EQ(pieces.frames_analysed(), 10u);
    // Smoothing carries earlier frames into the latest bins, so a frame cut at the wrong sample
    // earlier on can show up here too.
    EXPECT_EQ(whole.last().bins, pieces.last().bins);
}

TEST(Spectrum, SineGivesPitchWithinOnePercentAndBinsMatchTheDefinition) {
    for (double hz : {220.0, 440.0, 1000.0}) {
        for (std::uint32_t rate : {44100u, 48000u}) {
            SCOPED_TRACE(std::to_string(hz) + " Hz at " + std::to_string(rate));
            Spectrum s(rate);
            const auto sig = sine(hz, 0.5, 2048, rate);
            s.push_mono(sig, nullptr);
            ASSERT_EQ(s.frames_analysed(), 1u);
            const auto& r = s.last();
            // At 220 Hz the tolerance is 2.2 Hz while bins lie over 21 Hz apart, so the frequency
            // of the strongest bin alone would not pass; the pitch needs a finer estimate.
            EXPECT_NEAR(r.pitch_hz, hz, hz * 0.01);
            // First frame: unsmoothed, so it equals the definition up to float rounding.
            const auto ref = reference_bins(sig);
            int worst = 0;
            for (std::size_t k = 0; k < 1025; ++k)
                worst = std::max(worst, std::abs(int(r.bins[k]) - ref[k]));
            // Scaling to a byte truncates, so a tiny float difference next to a whole number can
            // move a bin by one step.
            EXPECT_LE(worst, 1);
            // A quiet tone stays below the −30 dB ceiling, so its peak bin is unique.
            Spectrum quiet(rate);
            // At amplitude 0.5 the peak and its neighbours exceed -30 dB and all clip to 255,
            // where max_element would just return the first of them. At 0.05 the peak stays near
            // byte 225.
            quiet.push_mono(sine(hz, 0.05, 2048, rate), nullptr);
            const auto& qb = quiet.last().bins;
            const auto peak_bin = std::max_element(qb.begin(), qb.end()) - qb.begin();
            EXPECT_LT(qb[peak_bin], 255);
            // The nearest bin centre is at most half a bin away from the tone, hence the tolerance
            // of half the bin width.
            EXPECT_NEAR(double(peak_bin) * rate / 2048.0, hz, double(rate) / 2048.0 / 2);
            // Centroid as the byte-weighted mean frequency of the bins.
            double num = 0, den = 0;
            for (std::size_t k = 0; k < 1025; ++k) {
                num += double(k) * (rate / 2048.0) * r.bins[k];
                den += r.bins[k];
            }
            EXPECT_NEAR(r.centroid_hz, num / den, 1e-3 * num / den);
            EXPECT_EQ(r.flux, 0.0f) << "first frame";
            EXPECT_EQ(r.frame.peak, *std::max_element(r.bins.begin(), r.bins.end()));
        }
    }
}

TEST(Spectrum, SilenceGivesNothingAndHeldPitchSurvivesIt) {
    Spectrum s(48000);
    // This length makes four frames and ends exactly on a hop boundary, so the later pushes also
    // line up with whole frames.
    s.push_mono(std::vector<float>(2048 + 512 * 3, 0.0f), nullptr);
    const auto& r = s.last();
    EXPECT_TRUE(std::all_of(r.bins.begin(), r.bins.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(r.centroid_hz, 0.0f);
    EXPECT_EQ(r.flux, 0.0f);
    EXPECT_EQ(r.pitch_hz, 0.0f);
    EXPECT_EQ(r.frame.peak, 0);
    EXPECT_EQ(r.frame.rms, 0.0f);
    EXPECT_EQ(r.frame.spectrum_energy, 0.0f);

    // Sound, then silence: the held pitch stays and the smoothed bins decay by 0.4 per frame.
    s.push_mono(sine(440, 0.5, 4096, 48000), nullptr);
    EXPECT_NEAR(s.last().pitch_hz, 440, 4.4);
    s.push_mono(std::vector<float>(2048, 0.0f), nullptr); // the window is all zeros now
    const float pitch = s.last().pitch_hz;
    EXPECT_GT(pitch, 0.0f);
    // This is a copy, because the next push replaces the bins that last() reports.
    const auto before = s.last().bins;
    // One hop gives exactly one frame, hence a single decay step.
    s.push_mono(std::vector<float>(512, 0.0f), nullptr);
    // The expected decay starts from the stored bytes and rounds: 100 becomes 40, 3 becomes 1 and
    // 1 becomes 0. A decay kept in unrounded floats could drift away from this.
    for (std::size_t k = 0; k < 1025; ++k)
        ASSERT_EQ(s.last().bins[k], static_cast<std::uint8_t>(std::round(0.4f * before[k]))) << k;
    EXPECT_EQ(s.last().pitch_hz, pitch);
}

TEST(Spectrum, FluxIsOneAtAnOnsetAndZeroOnceSteady) {
    Spectrum s(48000);
    s.push_mono(std::vector<float>(4096, 0.0f), nullptr);
    // A loud onset after silence beats the floor of 1.0: it becomes the maximum, so exactly 1.
    s.push_mono(sine(750, 0.8, 512, 48000), nullptr);
    // The silence ended on a hop boundary, so the 512 samples of tone made exactly one frame and
    // this is the maximum right after the onset.
    const float onset_max = s.flux_max();
    EXPECT_GT(s.last().flux_raw, 1.0f);
    EXPECT_EQ(s.last().flux, 1.0f);
    EXPECT_EQ(s.flux_max(), s.last().flux_raw);
    // Flux is the summed rise of the smoothed bins; normalised by the running maximum.
    const auto before = s.last().bins;
    // Offset 512 continues the tone where the previous block stopped; restarting the phase at some
    // other point could add a rise of its own.
    s.push_mono(sine(750, 0.8, 512, 48000, 512), nullptr);
    double rise = 0;
    // Falling bins count as zero, so they cannot cancel the rise of others.
    for (std::size_t k = 0; k < 1025; ++k)
        rise += std::max(0, int(s.last().bins[k]) - int(before[k]));
    EXPECT_EQ(s.last().flux_raw, float(rise));
    EXPECT_FLOAT_EQ(s.last().flux, std::clamp(float(rise) / s.flux_max(), 0.0f, 1.0f));
    // A steady tone whose period divides the hop: once the smoothed bins settle, nothing rises.
    s.push_mono(sine(750, 0.8, 48000, 48000, 1024), nullptr);
    // The period is 64 samples and a hop holds 8 of them, so each full window sees the same phase
    // and the same spectrum. The 48000 samples give 93 hops, enough for the smoothed bytes to stop
    // moving.
    EXPECT_EQ(s.last().flux_raw, 0.0f);
    EXPECT_EQ(s.last().flux, 0.0f);
    EXPECT_LT(s.flux_max(), onset_max) << "the maximum decays while nothing beats it";
    EXPECT_GE(s.flux_max(), 1.0f);
}

TEST(Spectrum, RecordsEveryFrameAndSendsBns2EvenWhenSendingFails) {
    // Frames recorded by earlier tests in the same process would otherwise change the count and
    // the sequence numbers checked below.
    audio_frames::clear();
    const auto emitted_before = audio_capture::FRAMES_EMITTED.load();
    CollectChannel ch;
    Spectrum s(48000);
    const auto sig = sine(440, 0.5, 2048 + 512 * 2, 48000);
    s.push_mono(sig, &ch);
    ASSERT_EQ(ch.frames.size(), 3u);
    EXPECT_EQ(s.frames_sent(), 3u);
    EXPECT_EQ(audio_capture::FRAMES_EMITTED.load() - emitted_before, 3u);

    auto decoded = audio_wire::read_bns(ch.frames.back());
    ASSERT_TRUE(decoded) << decoded.error();
    // The size is a 20-byte head, four 4-byte features and 1025 bins: 20 + 16 + 1025 = 1061.
    EXPECT_EQ(ch.frames.back().size(), 1061u);
    EXPECT_EQ(decoded->magic, "BNS2");
    EXPECT_EQ(decoded->sample_rate, 48000u);
    EXPECT_EQ(decoded->flags, 1u);
    EXPECT_EQ(decoded->feature_count, 4u);
    EXPECT_EQ(decoded->features.onset, 0.0f);
    EXPECT_EQ(decoded->features.centroid_hz, s.last().centroid_hz);
    EXPECT_EQ(decoded->features.flux, s.last().flux);
    EXPECT_EQ(decoded->features.pitch_hz, s.last().pitch_hz);
    EXPECT_TRUE(std::equal(decoded->bins.begin(), decoded->bins.end(), s.last().bins.begin()));

    ch.refuse = true;
    // One hop makes one more frame; the channel refuses it, so only the failure count may grow
    // while the sent count stays at 3.
    s.push_mono(sine(440, 0.5, 512, 48000), &ch);
    EXPECT_EQ(s.frames_sent(), 3u);
    EXPECT_EQ(s.send_failures(), 1u);
    auto held = audio_frames::since(0, 512);
    ASSERT_EQ(held.frames.size(), 4u) << "a failed send still leaves the frame in the ring";
    EXPECT_EQ(held.frames.back().seq, 4u);
    const auto& f = held.frames.back();
    EXPECT_EQ(f.bin_count, 1025u);
    EXPECT_EQ(f.fft_size, 2048u);
    EXPECT_EQ(f.sample_rate, 48000u);
    // Bands: maxima of bins 0–31, 32–63, …, 992–1024.
    const auto& bins = s.last().bins;
    EXPECT_EQ(f.spectrum[0], *std::max_element(bins.begin(), bins.begin() + 32));
    // 1025 bins do not divide evenly into 32 bands, so the last band takes 33 and keeps bin 1024.
    EXPECT_EQ(f.spectrum[31], *std::max_element(bins.begin() + 992, bins.end()));
}

TEST(BnsFrames, MalformedFramesAreRefused) {
    std::vector<std::uint8_t> bins(1025, 7);
    std::vector<std::uint8_t> good(1061);
    audio_wire::write_bns2(good, 48000, {100, 0.5f, 0, 440}, bins);
    // Each edit works on a fresh copy of the good frame, so one damaged field does not leak into
    // the next case.
    auto with = [&](auto edit) {
        auto b = good;
        edit(b);
        return audio_wire::read_bns(b);
    };
    // Even the shorter BNS1 header needs 16 bytes, so 15 cannot hold any header.
    EXPECT_FALSE(audio_wire::read_bns(std::span(good).first(15)));
    EXPECT_FALSE(audio_wire::read_bns(std::span(good).first(1060))) << "one bin short";
    EXPECT_FALSE(with([](auto& b) { b[3] = 'X'; }));
    EXPECT_FALSE(with([](auto& b) { audio_wire::put_u32(b.data() + 8, 1026); }))
        << "more bins than carried";
    EXPECT_FALSE(with([](auto& b) { audio_wire::put_u32(b.data() + 16, 0x40000000); }))
        << "feature count";
    // Fewer features than slots: the header shrinks and uncovered slots read 0.
    auto two = with([](auto& b) {
        // Two features take 8 bytes less, so the bin count grows by 8 to keep the total: 20 + 8 +
        // 1033 = 1061. The former onset and pitch bytes now read as bins, which is why the pitch
        // comes back as 0 and not 440.
        audio_wire::put_u32(b.data() + 16, 2);
        audio_wire::put_u32(b.data() + 8, 1033);
    });
    ASSERT_TRUE(two);
    EXPECT_EQ(two->features.flux, 0.5f);
    EXPECT_EQ(two->features.pitch_hz, 0.0f);
    EXPECT_EQ(two->bins.size(), 1033u);
    // The older BNS1 form: 16-byte header, no features.
    std::vector<std::uint8_t> old(16 + 4, 9);
    std::memcpy(old.data(), "BNS1", 4);
    audio_wire::put_u32(old.data() + 4, 44100);
    audio_wire::put_u32(old.data() + 8, 4);
    // Header bytes 12 to 15 still hold the fill value 9, and the frame is expected to parse all
    // the same.
    auto v1 = audio_wire::read_bns(old);
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->sample_rate, 44100u);
    EXPECT_EQ(v1->bins, std::vector<std::uint8_t>(4, 9));
}

TEST(PcmFrames, RoundTripAndRefusals) {
    // Three frames of two channels are six floats, so the buffer is 16 + 24 = 40 bytes. The sample
    // values are multiples of 0.25, which a float holds exactly, so the comparison needs no
    // tolerance.
    std::vector<std::uint8_t> b(audio_wire::pcm1_size(3, 2));
    audio_wire::write_pcm1_header(b, 48000, 3, 2);
    for (int i = 0; i < 6; ++i)
        audio_wire::put_f32(b.data() + 16 + 4 * i, 0.25f * i);
    auto f = audio_wire::read_pcm1(b);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->frames, 3u);
    EXPECT_EQ(f->channels, 2u);
    EXPECT_EQ(f->samples[5], 1.25f);
    EXPECT_FALSE(audio_wire::read_pcm1(std::span(b).first(15)));
    EXPECT_FALSE(audio_wire::read_pcm1(std::span(b).first(b.size() - 1)));
    b[0] = 'Q';
    EXPECT_FALSE(audio_wire::read_pcm1(b));
}

// Sizes at the limits of the u32 header fields: the size check must never wrap, and a refusal is
// an error result, never an exception.
TEST(WireFrames, SizeChecksHoldAtTheTypeLimits) {
    constexpr std::uint32_t max = UINT32_MAX;
    struct PcmCase {
        std::uint32_t frames, channels;
        std::size_t payload; // bytes after the header
        bool accepted;
    };
    const PcmCase pcm_cases[] = {
        {0, 0, 0, true},
        {0, max, 0, true},
        {max, 0, 0, true},
        {1u << 31, 1u << 31, 0, false}, // 4 × 2^62 wraps 64 bits to 0
        {1u << 31, 1u << 31, 16, false},
        {1u << 30, 4, 0, false}, // 2^34 bytes: wraps 32 bits
        {max, max, 64, false},
        {4, 1, 16, true},
        {4, 1, 15, false},
    };
    for (const auto& c : pcm_cases) {
        // The buffer is sized by the real payload and not by the claimed counts, so a header can
        // promise far more than it carries.
        std::vector<std::uint8_t> b(audio_wire::k_pcm1_header + c.payload);
        audio_wire::write_pcm1_header(b, 48000, c.frames, c.channels);
        // Starting from a failure means an accepted case passes only if the parser really returned
        // a frame.
        Result<audio_wire::PcmFrame> f = fail("not read");
        EXPECT_NO_THROW(f = audio_wire::read_pcm1(b));
        EXPECT_EQ(bool(f), c.accepted) << c.frames << " x " << c.channels << " in " << c.payload;
    }
    // 4 * 2^62 is 2^64, which would wrap to 0 and look like an empty payload; the size saturates
    // at SIZE_MAX instead, which no buffer can reach.
    EXPECT_EQ(audio_wire::pcm1_size(1u << 31, 1u << 31), SIZE_MAX);
    EXPECT_EQ(audio_wire::pcm1_size(max, max), SIZE_MAX);
    EXPECT_EQ(audio_wire::pcm1_size(SIZE_MAX, 1), SIZE_MAX);
    // Large sizes that still fit in 64 bits stay exact and are not saturated.
    EXPECT_EQ(audio_wire::pcm1_size(max, 2), 16 + 8 * std::size_t{max});
    EXPECT_EQ(audio_wire::bns2_size(SIZE_MAX), SIZE_MAX);
    EXPECT_EQ(audio_wire::bns2_size(1025), 1061u);

    struct BnsCase {
        std::uint32_t bins, features;
        std::size_t tail; // bytes after the 20-byte BNS2 head
        bool accepted;
    };
    // The row with max - 15 bins needs 20 + 16 + 4294967280 bytes, which is 2^32 + 20. In 32 bits
    // that wraps to 20 and would seem to fit the 36-byte buffer.
    const BnsCase bns_cases[] = {
        {max, 4, 16, false},       {max, max, 64, false}, {0, max, 16, false},
        {0, 0x40000000, 0, false}, // 4 × 2^30 features wraps 32 bits to 0
        {max - 15, 4, 16, false},  {0, 4, 16, true},      {2, 0, 2, true},
    };
    for (const auto& c : bns_cases) {
        std::vector<std::uint8_t> b(20 + c.tail);
        std::memcpy(b.data(), "BNS2", 4);
        audio_wire::put_u32(b.data() + 8, c.bins);
        audio_wire::put_u32(b.data() + 16, c.features);
        Result<audio_wire::BnsFrame> f = fail("not read");
        EXPECT_NO_THROW(f = audio_wire::read_bns(b));
        EXPECT_EQ(bool(f), c.accepted) << c.bins << " bins, " << c.features << " features";
    }
}

} // namespace
