/*
 * Turns a stream of mono samples into smoothed byte spectra with a few derived features. push_mono
 * fills a ring and, at each hop, calls compute_and_send, which windows the ring into m_fft_in and
 * uses that buffer for both the transform and the pitch detector. Centroid, flux, the recorded
 * frame and the wire bytes are all taken from the smoothed bytes, so smoothing has to come first.
 * Smoothed bytes, flux maximum and pitch carry over between frames.
 */
#include "audio/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include <kiss_fftr.h>

#include "log/log_init.hpp"

namespace zelvora_lab::audio_capture {

std::atomic<std::uint64_t> FRAMES_EMITTED{0};

namespace {
constexpr const char* k_module = "audio.spectrum";
constexpr const char* k_target = "zelvora_lab::audio_capture";
constexpr float k_inv_fft = 1.0f / 2048.0f; // 2^-11
} // namespace

// The transform yields 1025 complex bins, held as 2050 floats. With 1024 zeros of padding the
// detector examines lags 0 to 1023, so at 48000 Hz the lowest pitch it can find is near 47 Hz.
Spectrum::Spectrum(std::uint32_t sample_rate)
    : m_sample_rate(sample_rate), m_ring(k_fft_size, 0.0f), m_window(k_fft_size),
      m_fft_in(k_fft_size, 0.0f), m_fft_out(2 * k_bins, 0.0f), m_pitch(k_fft_size, 1024),
      m_pitch_in(k_fft_size, 0.0) {
    m_plan = kiss_fftr_alloc(static_cast<int>(k_fft_size), 0, nullptr, nullptr);
    if (!m_plan)
        throw std::runtime_error("kiss_fftr_alloc failed");
    // Symmetric Hann: both ends are 0.
    const float two_pi = 2.0f * std::numbers::pi_v<float>;
    for (std::size_t i = 0; i < k_fft_size; ++i)
        m_window[i] = 0.5f * (1.0f - std::cos((static_cast<float>(i) * two_pi) / 2047.0f));
}

Spectrum::~Spectrum() {
    kiss_fftr_free(m_plan);
}

void Spectrum::push_mono(std::span<const float> samples, audio_channel::ByteChannel* channel) {
    for (float s : samples) {
        m_ring[m_total % k_fft_size] = s;
        ++m_total;
        ++m_since_frame;
        // The first frame comes at sample 2048, then one every 512 samples: at 2560, 3072 and so
        // on.
        if (m_total >= k_fft_size && m_since_frame >= k_hop) {
            m_since_frame = 0;
            compute_and_send(channel);
        }
    }
}

void Spectrum::compute_and_send(audio_channel::ByteChannel* channel) {
    // Oldest sample first: the next write position holds the oldest of the 2048.
    const std::size_t start = m_total % k_fft_size;
    for (std::size_t i = 0; i < k_fft_size; ++i)
        m_fft_in[i] = m_ring[(start + i) % k_fft_size] * m_window[i];
    auto* out = reinterpret_cast<kiss_fft_cpx*>(m_fft_out.data());
    kiss_fftr(m_plan, m_fft_in.data(), out);
    ++m_frames_analysed;

    FrameResult& r = m_last;
    auto& bins = r.bins;
    for (std::size_t k = 0; k < k_bins; ++k) {
        // A full-scale sine centred on a bin comes to about 0.25 after the Hann window and this
        // scaling, or -12 dB, which the clamp below turns into byte 255.
        const float mag = std::sqrt(out[k].r * out[k].r + out[k].i * out[k].i) * k_inv_fft;
        float level = mag > 1e-10f ? 20.0f * std::log10(mag) : -100.0f;
        level = std::clamp(level, -100.0f, -30.0f);
        // Maps -100..-30 dB onto 0..255 and drops the fraction: -65 dB gives 127.5, stored as 127.
        const float byte = (level + 100.0f) / 70.0f * 255.0f;
        bins[k] = static_cast<std::uint8_t>(std::min(255.0f, std::trunc(byte)));
    }

    // Temporal smoothing; the first frame goes out as it is.
    if (!m_have_prev_smoothed) {
        m_prev_smoothed = bins;
        m_have_prev_smoothed = true;
    } else {
        for (std::size_t k = 0; k < k_bins; ++k) {
            // The smoothed value is what is kept for the next frame, so a step is approached
            // gradually: 100 followed by 200 and 200 gives 160, then 184.
            const float v = std::round(0.4f * static_cast<float>(m_prev_smoothed[k]) +
                                       0.6f * static_cast<float>(bins[k]));
            const auto b = static_cast<std::uint8_t>(std::min(255.0f, v));
            bins[k] = b;
            m_prev_smoothed[k] = b;
        }
    }

    const double bin_width = static_cast<double>(static_cast<float>(m_sample_rate) * k_inv_fft);
    double weighted = 0, total = 0, flux = 0;
    std::uint64_t sum = 0, sum_sq = 0;
    std::uint8_t peak = 0;
    for (std::size_t k = 0; k < k_bins; ++k) {
        const std::uint8_t b = bins[k];
        weighted += static_cast<double>(k) * bin_width * b;
        total += b;
        if (m_have_prev_flux)
            flux += std::max(0, int(b) - int(m_prev_flux[k]));
        sum += b;
        sum_sq += std::uint64_t(b) * b;
        peak = std::max(peak, b);
    }
    r.centroid_hz = total > 1e-6 ? static_cast<float>(weighted / total) : 0.0f;
    r.flux_raw = m_have_prev_flux ? static_cast<float>(flux) : 0.0f;
    m_prev_flux = bins;
    m_have_prev_flux = true;

    // The running maximum jumps up at once and decays by 0.1 percent a frame, but not below 1. A
    // raw flux of 500 over a lower maximum gives 1.0; 250 in the next frame is divided by 499.5
    // and gives about 0.5.
    if (r.flux_raw > m_flux_max)
        m_flux_max = r.flux_raw;
    else
        m_flux_max = std::max(m_flux_max * 0.999f, 1.0f);
    r.flux = m_flux_max > 1.0f ? std::clamp(r.flux_raw / m_flux_max, 0.0f, 1.0f) : 0.0f;

    // The detector reads exactly the windowed frame that went into the transform.
    for (std::size_t i = 0; i < k_fft_size; ++i)
        m_pitch_in[i] = m_fft_in[i];
    // Without a detection m_pitch_hz keeps its last value, so the recorded and sent pitch holds
    // through quiet or unclear frames.
    if (auto hz = m_pitch.detect(m_pitch_in, m_sample_rate, k_pitch_power_threshold,
                                 k_pitch_clarity_threshold))
        m_pitch_hz = static_cast<float>(*hz);
    r.pitch_hz = m_pitch_hz;

    const float n = static_cast<float>(k_bins);
    const float mean = static_cast<float>(sum) / n;
    const float byte_rms = std::sqrt(static_cast<float>(sum_sq) / n);
    const float rms = std::round(byte_rms * 100.0f) / 100.0f;

    audio_frames::AudioFrame& f = r.frame;
    const float p = n / 32.0f;
    for (std::size_t j = 0; j < audio_frames::k_band_count; ++j) {
        // A band is 1025 / 32 = 32.03 bins wide before truncation, and each starts where the one
        // before ends: band 0 takes bins 0 to 31, band 31 takes 992 to 1024.
        const auto lo = static_cast<std::size_t>(std::trunc(p * static_cast<float>(j)));
        const auto hi =
            std::min(k_bins, static_cast<std::size_t>(std::trunc(p * static_cast<float>(j + 1))));
        std::uint8_t m = 0;
        for (std::size_t k = lo; k < hi; ++k)
            m = std::max(m, bins[k]);
        f.spectrum[j] = m;
    }
    f.seq = 0;
    f.t_ms = 0;
    f.peak = peak;
    f.rms = rms;
    f.pitch_hz = m_pitch_hz;
    f.centroid_hz = r.centroid_hz;
    f.flux = r.flux;
    f.spectrum_energy = mean;
    f.bin_count = static_cast<std::uint32_t>(k_bins);
    f.sample_rate = m_sample_rate;
    f.fft_size = static_cast<std::uint32_t>(k_fft_size);
    m_recorder.offer(f);

    const audio_wire::BnsFeatures features{r.centroid_hz, r.flux, 0.0f, m_pitch_hz};
    // Built before the channel check, so last_wire holds this frame even without a channel. A null
    // channel counts as neither sent nor failed.
    const std::size_t len = audio_wire::write_bns2(m_wire, m_sample_rate, features, bins);
    if (!channel)
        return;
    if (!channel->send({m_wire.data(), len})) {
        // A page that has gone away fails every frame: say so once, count the rest.
        if (m_send_failures++ == 0)
            log_init::plain(log_init::Level::debug, k_target,
                            "bin frame send failed: " + channel->failure_text());
        return;
    }
    const std::uint64_t before = m_frames_sent++;
    FRAMES_EMITTED.fetch_add(1, std::memory_order_relaxed);
    if (before == 0) {
        log_init::info(k_module, "BNS first frame",
                       {{"bin_count", k_bins}, {"byte_rms", byte_rms}, {"byte_peak", peak}});
    }
    if (m_frames_sent % 100 == 0) {
        log_init::info(k_module, "BNS frame milestone",
                       {{"frame", m_frames_sent}, {"byte_peak", peak}});
    }
}

} // namespace zelvora_lab::audio_capture
