#pragma once
// The PCM1 sample feed of the host: one frame per capture buffer, offered to the one channel the
// page installed with `start_pcm_emit`, dormant (one atomic read per buffer) while off.
//
// Threads: `set_pcm_channel` and `clear_pcm_channel` run on command threads and take the slot's
// mutex blocking; the IO thread only tries it (`PcmFramer::offer`), so a busy slot drops the
// frame and counts it and the capture never waits for the page or for a command. The counters
// are atomics read without a lock.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/channel.hpp"

namespace zelvora_lab::audio_capture {

extern std::atomic<std::uint8_t> PCM_EMIT_STATE;   // 0 off, 1 mono, 2 stereo
extern std::atomic<std::uint32_t> PCM_SAMPLE_RATE; // written by each capture start
extern std::atomic<std::uint64_t> PCM_FRAMES_EMITTED;
extern std::atomic<std::uint64_t> PCM_BYTES_EMITTED;
extern std::atomic<std::uint64_t> PCM_DROPPED;
extern std::atomic<std::uint64_t> PCM_STARTED_MS;

/// Milliseconds since a process-wide instant fixed by the first call.
std::uint64_t now_ms_static();

/// Installs `channel` as the feed's target in `mode` (1 or 2) and zeroes the counters.
void set_pcm_channel(audio_channel::ChannelRef channel, std::uint8_t mode);
/// Turns the feed off first, then empties the slot. The counters keep their values.
void clear_pcm_channel();

struct PcmDiagnostic {
    std::uint8_t mode = 0;
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint64_t frames_emitted = 0;
    std::uint64_t bytes_emitted = 0;
    std::uint64_t dropped = 0;
    std::uint64_t uptime_ms = 0;
    float frames_per_sec = 0;
    float bytes_per_sec = 0;
};
PcmDiagnostic pcm_diagnose();
/// Keys in declared order.
nlohmann::ordered_json to_json(const PcmDiagnostic& d);

/// The IO block's PCM step. Owns its frame buffer, sized at set-up and grown only for a buffer
/// larger than any before.
class PcmFramer {
public:
    explicit PcmFramer(std::size_t reserve_frames = 8192);
    /// `samples` are the gathered interleaved samples with `ch` channels; `mono` has one value
    /// per frame. Stereo takes the first two channels and never reads past `samples`.
    void offer(std::span<const float> samples, std::uint32_t ch, std::span<const float> mono);

private:
    std::vector<std::uint8_t> m_frame;
};

} // namespace zelvora_lab::audio_capture
