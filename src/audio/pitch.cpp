#include "audio/pitch.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <kiss_fftr.h>

namespace zelvora_lab::audio_pitch {

McLeod::McLeod(std::size_t window, std::size_t padding)
    : m_window(window), m_padding(padding), m_fft_size(window + padding) {
    // Lags up to `padding` are free of circular wrap-around in a transform of window + padding.
    m_forward = kiss_fftr_alloc(static_cast<int>(m_fft_size), 0, nullptr, nullptr);
    m_inverse = kiss_fftr_alloc(static_cast<int>(m_fft_size), 1, nullptr, nullptr);
    if (!m_forward || !m_inverse)
        throw std::runtime_error("kiss_fftr_alloc failed");
    m_time.assign(m_fft_size, 0.0f);
    m_freq.assign(2 * (m_fft_size / 2 + 1), 0.0f);
    m_nsdf.assign(m_padding, 0.0);
    m_maxima.reserve(m_padding);
}

McLeod::~McLeod() {
    kiss_fftr_free(m_forward);
    kiss_fftr_free(m_inverse);
}

std::optional<double> McLeod::detect(std::span<const double> x, double sample_rate,
                                     double power_threshold, double clarity_threshold) {
    if (x.size() != m_window || sample_rate <= 0)
        return std::nullopt;
    double power = 0;
    for (double v : x)
        power += v * v;
    if (!(power >= power_threshold))
        return std::nullopt;

    // Autocorrelation r(τ) = Σ x[j]·x[j+τ] as the inverse transform of |X|².
    for (std::size_t i = 0; i < m_window; ++i)
        m_time[i] = static_cast<float>(x[i]);
    std::fill(m_time.begin() + static_cast<std::ptrdiff_t>(m_window), m_time.end(), 0.0f);
    auto* freq = reinterpret_cast<kiss_fft_cpx*>(m_freq.data());
    kiss_fftr(m_forward, m_time.data(), freq);
    for (std::size_t k = 0; k < m_freq.size() / 2; ++k) {
        freq[k].r = freq[k].r * freq[k].r + freq[k].i * freq[k].i;
        freq[k].i = 0;
    }
    kiss_fftri(m_inverse, freq, m_time.data());
    const double scale = 1.0 / static_cast<double>(m_fft_size);

    // m(τ) = Σ x[j]² + x[j+τ]², shrunk by the two samples that leave the overlap at each lag.
    double m = 2.0 * power;
    for (std::size_t tau = 0; tau < m_padding; ++tau) {
        if (tau > 0) {
            const double a = x[tau - 1];
            const double b = x[m_window - tau];
            m -= a * a + b * b;
        }
        const double r = static_cast<double>(m_time[tau]) * scale;
        m_nsdf[tau] = m > 1e-12 ? 2.0 * r / m : 0.0;
    }

    // Key maxima: the highest point of each positive lobe after the first negative-going zero
    // crossing. A lobe still open at the last lag is not counted.
    m_maxima.clear();
    std::size_t tau = 1;
    while (tau < m_padding && m_nsdf[tau] > 0)
        ++tau; // leave the lobe around lag 0
    while (tau < m_padding && m_nsdf[tau] <= 0)
        ++tau; // to the next positive lobe
    while (tau < m_padding) {
        std::size_t best = tau;
        while (tau < m_padding && m_nsdf[tau] > 0) {
            if (m_nsdf[tau] > m_nsdf[best])
                best = tau;
            ++tau;
        }
        if (tau >= m_padding)
            break;
        m_maxima.push_back(best);
        while (tau < m_padding && m_nsdf[tau] <= 0)
            ++tau;
    }
    if (m_maxima.empty())
        return std::nullopt;

    double highest = 0;
    for (auto k : m_maxima)
        highest = std::max(highest, m_nsdf[k]);
    const double threshold = clarity_threshold * highest;
    for (auto k : m_maxima) {
        if (m_nsdf[k] < threshold)
            continue;
        double period = static_cast<double>(k);
        if (k > 0 && k + 1 < m_padding) {
            const double a = m_nsdf[k - 1], b = m_nsdf[k], c = m_nsdf[k + 1];
            const double den = a - 2 * b + c;
            if (den != 0)
                period += 0.5 * (a - c) / den;
        }
        if (period <= 0)
            return std::nullopt;
        return sample_rate / period;
    }
    return std::nullopt;
}

} // namespace zelvora_lab::audio_pitch
