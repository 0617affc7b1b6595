/*
 * Packs each capture buffer into one PCM1 frame and sends it on the installed channel, counting
 * what was sent and what was dropped. Command threads swap the channel in a mutex-guarded slot and
 * switch the feed with an atomic mode; PcmFramer::offer reads the mode first, builds the frame
 * without the lock and takes the slot only to send. pcm_diagnose derives rates from the counters
 * and the start time.
 */
#include "audio/pcm.hpp"

#include <chrono>
#include <mutex>

#include "audio/wire.hpp"

namespace zelvora_lab::audio_capture {

std::atomic<std::uint8_t> PCM_EMIT_STATE{0};
std::atomic<std::uint32_t> PCM_SAMPLE_RATE{0};
std::atomic<std::uint64_t> PCM_FRAMES_EMITTED{0};
std::atomic<std::uint64_t> PCM_BYTES_EMITTED{0};
std::atomic<std::uint64_t> PCM_DROPPED{0};
std::atomic<std::uint64_t> PCM_STARTED_MS{0};

namespace {
struct Slot {
    std::mutex mutex;
    audio_channel::ChannelRef channel;
};
Slot& pcm_channel() {
    static Slot slot;
    return slot;
}
} // namespace

std::uint64_t now_ms_static() {
    // The static is set before the second clock reading in the return statement, so the difference
    // is not negative.
    static const auto t0 = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
}

void set_pcm_channel(audio_channel::ChannelRef channel, std::uint8_t mode) {
    audio_channel::ChannelRef old;
    {
        std::lock_guard lock(pcm_channel().mutex);
        // The previous channel is moved out rather than overwritten, so that its release cannot
        // lengthen the time the lock is held and make the IO thread drop a frame.
        old = std::exchange(pcm_channel().channel, std::move(channel));
    }
    // Counters are zeroed before the mode goes up, so no frame of the new feed is lost to them.
    PCM_FRAMES_EMITTED = 0;
    PCM_BYTES_EMITTED = 0;
    PCM_DROPPED = 0;
    PCM_STARTED_MS = now_ms_static();
    PCM_EMIT_STATE = mode;
    // `old` is released here, outside the lock.
}

void clear_pcm_channel() {
    // An offer that reads 0 returns at once. One already past that check may still send, or finds
    // the slot empty and counts a drop.
    PCM_EMIT_STATE = 0;
    audio_channel::ChannelRef old;
    {
        std::lock_guard lock(pcm_channel().mutex);
        old = std::exchange(pcm_channel().channel, nullptr);
    }
}

// Each atomic is read on its own, so the values can be a few buffers apart while the feed runs.
PcmDiagnostic pcm_diagnose() {
    PcmDiagnostic d;
    d.mode = PCM_EMIT_STATE.load();
    d.channels = d.mode == 2 ? 2 : d.mode == 1 ? 1 : 0;
    d.sample_rate = PCM_SAMPLE_RATE.load();
    d.frames_emitted = PCM_FRAMES_EMITTED.load();
    d.bytes_emitted = PCM_BYTES_EMITTED.load();
    d.dropped = PCM_DROPPED.load();
    const std::uint64_t now = now_ms_static(), started = PCM_STARTED_MS.load();
    // now is read before started, so a feed installed in between can have the later time; the
    // comparison keeps the unsigned subtraction from wrapping.
    d.uptime_ms = d.mode != 0 && now >= started ? now - started : 0;
    // The floor of one millisecond avoids dividing by zero. 500 frames over 2500 ms give 200 per
    // second.
    const float s = std::max(static_cast<float>(d.uptime_ms) / 1000.0f, 0.001f);
    d.frames_per_sec = static_cast<float>(d.frames_emitted) / s;
    d.bytes_per_sec = static_cast<float>(d.bytes_emitted) / s;
    return d;
}

nlohmann::ordered_json to_json(const PcmDiagnostic& d) {
    nlohmann::ordered_json j;
    j["mode"] = d.mode;
    j["channels"] = d.channels;
    j["sample_rate"] = d.sample_rate;
    j["frames_emitted"] = d.frames_emitted;
    j["bytes_emitted"] = d.bytes_emitted;
    j["dropped"] = d.dropped;
    j["uptime_ms"] = d.uptime_ms;
    j["frames_per_sec"] = static_cast<double>(d.frames_per_sec);
    j["bytes_per_sec"] = static_cast<double>(d.bytes_per_sec);
    return j;
}

PcmFramer::PcmFramer(std::size_t reserve_frames) {
    // Reserved for stereo, the larger layout, so mono buffers of that length fit as well.
    m_frame.reserve(audio_wire::pcm1_size(reserve_frames, 2));
}

void PcmFramer::offer(std::span<const float> samples, std::uint32_t ch,
                      std::span<const float> mono) {
    const std::uint8_t mode = PCM_EMIT_STATE.load(std::memory_order_acquire);
    if (mode != 1 && mode != 2)
        return;
    const std::uint32_t channels = mode;
    const auto frames = static_cast<std::uint32_t>(mono.size());
    // Resizing within the capacity does not allocate, which matters on the IO thread.
    m_frame.resize(audio_wire::pcm1_size(frames, channels));
    audio_wire::write_pcm1_header(m_frame, PCM_SAMPLE_RATE.load(std::memory_order_relaxed), frames,
                                  channels);
    std::uint8_t* out = m_frame.data() + audio_wire::k_pcm1_header;
    for (std::uint32_t k = 0; k < frames; ++k) {
        if (channels == 1) {
            audio_wire::put_f32(out + 4 * k, mono[k]);
            continue;
        }
        float left = mono[k], right = mono[k];
        if (ch >= 2) {
            // A frame the buffer ends inside keeps its mono value for what is missing.
            const std::size_t i = std::size_t(k) * ch;
            if (i < samples.size())
                left = samples[i];
            // With ch = 2 and 5 samples, frame 2 starts at i = 4: left is samples[4], and right,
            // missing at index 5, repeats left.
            right = i + 1 < samples.size() ? samples[i + 1] : left;
        }
        // Each stereo frame takes 8 bytes: frame 3 has left at offset 24 and right at 28 after the
        // header.
        audio_wire::put_f32(out + 8 * k, left);
        audio_wire::put_f32(out + 8 * k + 4, right);
    }

    Slot& slot = pcm_channel();
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    // The order of the tests matters: the channel may be touched only once the lock is owned. A
    // busy slot, an empty slot and a refused send all count as one drop.
    if (!lock.owns_lock() || !slot.channel || !slot.channel->send(m_frame)) {
        PCM_DROPPED.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Counts one per buffer sent, not per sample; the byte count includes the header.
    PCM_FRAMES_EMITTED.fetch_add(1, std::memory_order_relaxed);
    PCM_BYTES_EMITTED.fetch_add(m_frame.size(), std::memory_order_relaxed);
}

} // namespace zelvora_lab::audio_capture
