/*
 * Numbers incoming analysis frames and keeps the newest in a circular buffer guarded by one mutex.
 * Writers come in through record, which waits for the mutex, or through a Recorder, which parks
 * frames while the mutex is busy and hands them over later, oldest first. Readers get copies, so
 * nothing they hold points into the ring. Numbers are given on insertion and can have holes, so
 * readers select by comparing numbers, not by computing a slot.
 */
#include "audio/frames.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

namespace zelvora_lab::audio_frames {
namespace {

// Fixed storage: appending never allocates and nothing inside the lock can throw.
struct Ring {
    std::array<AudioFrame, k_ring_capacity> slots{};
    std::size_t first = 0; // index of the oldest frame held
    std::size_t count = 0;
    std::uint64_t last_seq = 0;

    // While the ring fills, first stays 0 and the frame goes to slot count. Once full, the oldest
    // slot is overwritten and first moves on: with first at 255, slot 255 is replaced and first
    // wraps to 0.
    void append(AudioFrame frame) {
        frame.seq = ++last_seq;
        if (count == k_ring_capacity) {
            slots[first] = frame;
            first = (first + 1) % k_ring_capacity;
        } else {
            slots[(first + count) % k_ring_capacity] = frame;
            ++count;
        }
    }
    const AudioFrame& at(std::size_t age) const { return slots[(first + age) % k_ring_capacity]; }
};

std::mutex g_mutex;
Ring& ring() {
    static Ring r;
    return r;
}

std::chrono::steady_clock::time_point origin() {
    static const auto t0 = std::chrono::steady_clock::now();
    return t0;
}

} // namespace

std::uint64_t elapsed_ms() {
    // The origin is fetched before the clock is read: on the first call the reverse order could
    // give a negative duration, which the cast would turn into a huge number.
    const auto t0 = origin();
    const auto d = std::chrono::steady_clock::now() - t0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void record(AudioFrame frame) {
    frame.t_ms = elapsed_ms();
    Ring& r = ring();
    std::lock_guard lock(g_mutex);
    r.append(frame);
}

SinceResult since(std::uint64_t after, std::size_t max) {
    SinceResult out;
    out.frames.reserve(std::min(max, k_ring_capacity));
    Ring& r = ring();
    std::lock_guard lock(g_mutex);
    out.last_seq = r.last_seq;
    if (r.count == 0)
        return out;
    // Compared as after < oldest - 1 (the oldest seq is at least 1): after + 1 would wrap for
    // the largest after and report a gap that is not there.
    out.gap = after != 0 && after < r.at(0).seq - 1;
    // When max cuts the result, the oldest matches are kept, so a reader can continue from the seq
    // of its last frame; out.last_seq may then be further ahead.
    for (std::size_t i = 0; i < r.count && out.frames.size() < max; ++i) {
        if (r.at(i).seq > after)
            out.frames.push_back(r.at(i));
    }
    return out;
}

std::optional<AudioFrame> latest() {
    Ring& r = ring();
    std::lock_guard lock(g_mutex);
    if (r.count == 0)
        return std::nullopt;
    return r.at(r.count - 1);
}

void clear() {
    Ring& r = ring();
    std::lock_guard lock(g_mutex);
    r.first = 0;
    r.count = 0;
    r.last_seq = 0;
}

void Recorder::offer(AudioFrame frame) {
    frame.t_ms = elapsed_ms();
    Ring& r = ring();
    std::unique_lock lock(g_mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        // Pending frames go in first, so numbers follow the order of the offers.
        drain(r);
        r.append(frame);
        return;
    }
    if (m_count == k_pending) {
        m_first = (m_first + 1) % k_pending;
        --m_count;
        ++m_lost;
        ++m_unnumbered;
    }
    m_pending[(m_first + m_count) % k_pending] = frame;
    ++m_count;
}

void Recorder::flush() {
    Ring& r = ring();
    std::lock_guard lock(g_mutex);
    drain(r);
}

// Under the ring's lock. The lost frames were the oldest pending ones, so their numbers come
// before those of the frames still pending: a reader sees the hole in the sequence.
template <typename R> void Recorder::drain(R& r) {
    // With last_seq at 100 and 18 frames offered to a busy ring, the two oldest are lost: last_seq
    // jumps to 102 here and the 16 pending frames become 103 to 118.
    r.last_seq += std::exchange(m_unnumbered, 0);
    for (; m_count > 0; --m_count, m_first = (m_first + 1) % k_pending)
        r.append(m_pending[m_first]);
    m_first = 0;
}

std::unique_lock<std::mutex> hold_ring_lock() {
    return std::unique_lock(g_mutex);
}

nlohmann::json to_json(const AudioFrame& f) {
    nlohmann::json spectrum = nlohmann::json::array();
    for (auto b : f.spectrum)
        spectrum.push_back(b);
    return nlohmann::json{
        {"binCount", f.bin_count},
        {"centroidHz", static_cast<double>(f.centroid_hz)},
        {"fftSize", f.fft_size},
        {"flux", static_cast<double>(f.flux)},
        {"peak", f.peak},
        {"pitchHz", static_cast<double>(f.pitch_hz)},
        {"rms", static_cast<double>(f.rms)},
        {"sampleRate", f.sample_rate},
        {"seq", f.seq},
        {"spectrum", std::move(spectrum)},
        {"spectrumEnergy", static_cast<double>(f.spectrum_energy)},
        {"tMs", f.t_ms},
    };
}

std::string write_list(std::span<const AudioFrame> frames) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : frames)
        list.push_back(to_json(f));
    // A NaN or infinite float comes out as null.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace zelvora_lab::audio_frames
