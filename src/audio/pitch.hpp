#pragma once
// McLeod pitch detection: the normalised square difference function of a frame, computed
// through a zero-padded real FFT (autocorrelation), its key maxima, and a parabolic peak.
//
// Threads: one detector per analyser, used by one thread at a time. Every buffer is allocated
// in the constructor; `detect` allocates nothing.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

struct kiss_fftr_state;

namespace zelvora_lab::audio_pitch {

class McLeod {
public:
    /// `window` samples per frame; `padding` zeros appended, which bounds the lags examined.
    McLeod(std::size_t window, std::size_t padding);
    ~McLeod();
    McLeod(const McLeod&) = delete;
    McLeod& operator=(const McLeod&) = delete;

    /// The pitch of `frame` (exactly `window` samples) in Hz, or nothing when the frame's power
    /// (sum of squares) is below `power_threshold` or no key maximum reaches
    /// `clarity_threshold` of the highest one.
    std::optional<double> detect(std::span<const double> frame, double sample_rate,
                                 double power_threshold, double clarity_threshold);

    /// The NSDF of the last `detect` (lags 0 … padding − 1), for tests.
    std::span<const double> nsdf() const { return m_nsdf; }

private:
    std::size_t m_window;
    std::size_t m_padding;
    std::size_t m_fft_size;
    kiss_fftr_state* m_forward = nullptr;
    kiss_fftr_state* m_inverse = nullptr;
    std::vector<float> m_time;
    std::vector<float> m_freq; // (re, im) pairs, n / 2 + 1 of them
    std::vector<double> m_nsdf;
    std::vector<std::size_t> m_maxima;
};

} // namespace zelvora_lab::audio_pitch
