/*
 * Captures the system's sound and feeds it to a spectrum analyser and a PCM framer. start_blocking
 * builds a chain in the backend (tap, aggregate device, IO callback, running device) and returns a
 * handle to it; teardown undoes the chain and flushes the analyser. While it runs, the backend
 * calls a CaptureBlock with raw buffers, which become interleaved samples, then a mono mix, then
 * output. The shared state, the backend and the event sink have a lock each, and slow work such as
 * teardown is done after the state lock is released.
 */
#include "audio/capture.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <source_location>
#include <stdexcept>

#include <fmt/format.h>

#include "audio/frames.hpp"
#include "log/log_init.hpp"
#include "platform/pulse_capture.hpp"

namespace zelvora_lab::audio_capture {
namespace {

constexpr const char* k_target = "zelvora_lab::audio_capture";

// Each record names its caller's file and line, not these helpers'.
using Where = std::source_location;
void log_info(const std::string& msg, Where where = Where::current()) {
    log_init::plain(log_init::Level::info, k_target, msg, where);
}
void log_warn(const std::string& msg, Where where = Where::current()) {
    log_init::plain(log_init::Level::warn, k_target, msg, where);
}
void log_error(const std::string& msg, Where where = Where::current()) {
    log_init::plain(log_init::Level::error, k_target, msg, where);
}

// "status <n>", and the backend's words for a status it can name ("status 8: the sound server
// did not answer within 5 s").
std::string status_text(const platform::CaptureBackend& be, platform::Status st) {
    auto why = be.explain(st);
    return fmt::format("status {}", st) + (why ? ": " + *why : std::string());
}

// Guards g_backend alone. The code here takes the three global locks one at a time and does not
// nest them, so they need no order among themselves.
std::mutex g_backend_mutex;
std::shared_ptr<platform::CaptureBackend> g_backend;

std::mutex g_capture_mutex;
std::optional<CaptureState> g_capture;

std::mutex g_sink_mutex;
EventSink g_sink;

// Counts of faulty buffers, reset at each start. The first of each kind logs a warning and later
// ones are only counted, so a bad stream does not flood the log from the audio thread.
std::atomic<std::uint64_t> g_odd_length{0};
std::atomic<std::uint64_t> g_misaligned{0};

// Copies the bytes because the buffer need not be aligned for a float. Index 3 reads bytes 12 to
// 15.
float load_f32(const void* base, std::size_t index) {
    float v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + 4 * index, 4);
    return v;
}

// Marks the state stopped and takes the running capture out of it, so the teardown runs after
// the lock is released. Nothing when the state was never initialised.
std::optional<std::optional<StreamHandle>> take_handle() {
    std::lock_guard lock(g_capture_mutex);
    if (!g_capture)
        return std::nullopt;
    g_capture->active = false;
    g_capture->sample_rate = 0;
    g_capture->channels = 0;
    return std::exchange(g_capture->handle, std::nullopt);
}

} // namespace

// The IO block of one capture: fixed at start, reachable only from the backend's IO thread
// (and from teardown once the device has stopped).
class CaptureBlock {
public:
    CaptureBlock(std::uint32_t rate, audio_channel::ChannelRef on_audio, std::uint32_t declared)
        : m_analyser(rate), m_channel(std::move(on_audio)), m_declared(declared) {
        // Room for 16384 stereo frames, 32768 samples, is set aside up front, so buffers up to
        // that size need no allocation for these two vectors on the audio thread.
        m_samples.reserve(k_reserve_frames * 2);
        m_mono.reserve(k_reserve_frames);
    }

    // Handles one delivery from the backend. The order matters: gather fills m_samples and
    // m_frames, the channel count is derived from them, and mixdown fills m_mono for both
    // consumers.
    void operator()(std::span<const platform::AudioBuffer> buffers) {
        if (!gather(buffers))
            return;
        const std::size_t count = m_samples.size();
        std::uint32_t ch;
        // The count is taken from the data where it divides evenly: 960 samples in 480 frames are
        // 2 channels. gather has already refused zero frames, so the division is valid.
        if (count % m_frames == 0) {
            ch = static_cast<std::uint32_t>(count / m_frames);
        } else {
            if (g_misaligned.fetch_add(1, std::memory_order_relaxed) == 0)
                log_warn(
                    fmt::format("tap: buffer doesn't align: {} samples / {} frames; falling back "
                                "to declared {} channels",
                                count, m_frames, m_declared));
            // At least 1, because mixdown divides by it.
            ch = std::max<std::uint32_t>(m_declared, 1);
        }
        log_levels(ch);
        mixdown(ch);
        m_pcm.offer(m_samples, ch, m_mono);
        // Covers only the analyser, the one member that finish also uses.
        std::lock_guard lock(m_analyser_mutex);
        m_analyser.push_mono(m_mono, m_channel.get());
    }

    /// Called after the device stopped: puts deferred AudioFrames into the ring.
    void finish() {
        std::lock_guard lock(m_analyser_mutex);
        // Flushing precedes the failure count, so failures during the flush are included.
        m_analyser.flush_records();
        if (auto n = m_analyser.send_failures(); n > 1)
            log_init::plain(log_init::Level::debug, k_target,
                            fmt::format("bin frame send failed on {} frames", n));
    }

private:
    static constexpr std::size_t k_reserve_frames = 16384;

    bool gather(std::span<const platform::AudioBuffer> buffers) {
        // Clearing keeps the capacity, so the reserved memory is used again for the next buffer.
        m_samples.clear();
        m_frames = 0;
        if (buffers.empty())
            return false;
        // A buffer without data counts as empty whatever its stated size, so the null pointer is
        // not read.
        auto size_of = [](const platform::AudioBuffer& b) { return b.data ? b.byte_size : 0u; };
        if (buffers.size() == 1) {
            // One buffer holds interleaved samples: 3840 bytes are 960 floats, and with 2 channels
            // 480 frames. A channel count of 0 is treated as 1.
            const auto& b = buffers[0];
            const std::uint32_t bytes = size_of(b);
            if (bytes % 4 != 0) {
                if (g_odd_length.fetch_add(1, std::memory_order_relaxed) == 0)
                    log_warn(fmt::format(
                        "tap: audio buffer byte length {} not a multiple of 4 — skipping", bytes));
                return false;
            }
            const std::size_t n = bytes / 4;
            m_frames = n / std::max<std::uint32_t>(b.channels, 1);
            m_samples.resize(n);
            if (n)
                std::memcpy(m_samples.data(), b.data, bytes);
        } else {
            // Several buffers are one plane per channel. The first plane decides the frame count.
            const std::uint32_t first = size_of(buffers[0]);
            if (first % 4 != 0) {
                if (g_odd_length.fetch_add(1, std::memory_order_relaxed) == 0)
                    log_warn(fmt::format(
                        "tap: planar plane length {} not a multiple of 4 — skipping", first));
                return false;
            }
            m_frames = first / 4;
            // Interleaves the planes as A0 B0 A1 B1. A plane that ends early adds nothing for its
            // later frames, so the total may no longer divide by the frame count; samples beyond
            // the first plane's length are left out.
            for (std::size_t j = 0; j < m_frames; ++j)
                for (const auto& b : buffers)
                    if (size_of(b) >= 4 * j + 4)
                        m_samples.push_back(load_f32(b.data, j));
        }
        // Also false when a buffer holds less than one frame, such as 1 sample for 2 channels.
        return !m_samples.empty() && m_frames != 0;
    }

    // One line per 500 spectrum frames, and the first-frame lines once per capture.
    void log_levels(std::uint32_t ch) {
        const std::uint64_t k = FRAMES_EMITTED.load(std::memory_order_relaxed);
        if (k % 500 != 0)
            return;
        // The frame counter can stand still over several buffers, so the same value must not log
        // twice. Zero needs its own flag, because m_last_logged also starts at 0 and would look as
        // if it had been logged.
        if (k == 0 ? m_first_logged : k == m_last_logged)
            return;
        float peak = 0;
        double sum_sq = 0;
        for (float s : m_samples) {
            peak = std::max(peak, std::fabs(s));
            // Summed in double, so small squares are not lost against a large running total.
            sum_sq += double(s) * s;
        }
        const double rms = std::sqrt(sum_sq / double(std::max<std::size_t>(m_samples.size(), 1)));
        if (k == 0) {
            m_first_logged = true;
            log_info(fmt::format(
                "tap first frame: {} f32 samples, {} frames, {} channels (declared {}), "
                "RMS={:.6f}, peak={:.6f}",
                m_samples.size(), m_frames, ch, m_declared, rms, peak));
            if (peak < 1e-6f)
                log_warn(
                    "tap first frame is SILENT (peak < 1e-6). Tap created but not delivering "
                    "audio. "
                    "Likely cause: nothing is playing on the system right now, OR the user's audio "
                    "output device isn't routed through the tap.");
        } else {
            m_last_logged = k;
            log_info(fmt::format("tap frame #{}: RMS={:.6f}, peak={:.6f}, channels={}", k, rms,
                                 peak, ch));
        }
    }

    // Averages each frame over the samples actually present, so a buffer whose sample count does
    // not fill its last frames is never read past its end.
    void mixdown(std::uint32_t ch) {
        const std::size_t count = m_samples.size();
        // Rounds the sample count up to whole frames, then caps it at m_frames. With 880 samples,
        // 480 frames and 2 channels it gives 440; with 5 samples, 3 frames and 2 channels it gives
        // 3, the last averaging one sample. Every frame therefore has at least one sample, and the
        // division below is never by zero.
        const std::size_t frames = std::min(m_frames, (count + ch - 1) / ch);
        m_mono.resize(frames);
        for (std::size_t j = 0; j < frames; ++j) {
            const std::size_t begin = j * ch, end = std::min(count, begin + ch);
            float sum = 0;
            for (std::size_t i = begin; i < end; ++i)
                sum += m_samples[i];
            m_mono[j] = sum / static_cast<float>(end - begin);
        }
    }

    // Guards m_analyser between the IO callback and finish. The other working members are used
    // from the callback alone.
    std::mutex m_analyser_mutex;
    Spectrum m_analyser;
    audio_channel::ChannelRef m_channel;
    // The channel count from the tap's format, used when a buffer does not divide evenly.
    std::uint32_t m_declared;
    std::vector<float> m_samples;
    std::vector<float> m_mono;
    std::size_t m_frames = 0;
    PcmFramer m_pcm{k_reserve_frames};
    bool m_first_logged = false;
    std::uint64_t m_last_logged = 0;
};

// A capture already running is not affected: its handle holds the backend that made it and is torn
// down through that one.
void set_backend(std::shared_ptr<platform::CaptureBackend> b) {
    std::lock_guard lock(g_backend_mutex);
    g_backend = std::move(b);
}

// Creates the PulseAudio backend on first use, under the lock so that two callers cannot each make
// one. Setting a null backend brings the default back at the next call.
std::shared_ptr<platform::CaptureBackend> backend() {
    std::lock_guard lock(g_backend_mutex);
    if (!g_backend)
        g_backend = platform::make_pulse_capture();
    return g_backend;
}

// Undoes start_blocking in reverse order. A handle without a backend is taken as already torn
// down, so a second call does nothing.
void teardown(StreamHandle& h) {
    if (!h.backend)
        return;
    // Must come first: the block is flushed below on the understanding that the device no longer
    // delivers buffers.
    h.backend->device_stop(h.aggregate, h.proc);
    h.backend->destroy_io_proc(h.aggregate, h.proc);
    h.backend->destroy_aggregate_device(h.aggregate);
    h.backend->destroy_process_tap(h.tap);
    if (h.block)
        h.block->finish();
    // Both pointers are dropped last, since the calls above need them; the empty backend then
    // marks the handle as finished.
    h.block.reset();
    h.backend.reset();
}

void init_state(EventSink emit) {
    std::optional<CaptureState> old;
    {
        std::lock_guard lock(g_capture_mutex);
        // Installs a fresh state and takes the old one out in one step. A capture it still held is
        // torn down further below, outside the lock.
        old = std::exchange(g_capture, CaptureState{});
    }
    {
        std::lock_guard lock(g_sink_mutex);
        g_sink = std::move(emit);
    }
    if (old && old->handle)
        teardown(*old->handle);
    static std::once_flag registered;
    // Registered once however often the state is initialised, so a running capture is also stopped
    // on a normal process exit.
    std::call_once(registered, [] { std::atexit(shutdown); });
}

void forget_state_for_tests() {
    // Runs before the lock is taken, because shutdown takes the same non-recursive mutex itself.
    shutdown();
    std::lock_guard lock(g_capture_mutex);
    g_capture.reset();
}

std::mutex& capture_mutex() {
    return g_capture_mutex;
}
// The caller must hold capture_mutex() for as long as it uses the returned reference.
std::optional<CaptureState>& capture_state_locked() {
    return g_capture;
}

void emit_state(const std::string& payload) {
    EventSink sink;
    {
        std::lock_guard lock(g_sink_mutex);
        // The sink is copied and then called without the lock, so a slow sink does not block
        // init_state and one that calls back into this code does not deadlock.
        sink = g_sink;
    }
    if (sink)
        sink(k_state_event, payload);
}

// Builds the capture step by step, where a status of 0 means success. On failure it destroys what
// the earlier steps made, newest first, and returns an error. It does not write the shared capture
// state; the returned handle is the caller's to store or tear down.
Result<Started> start_blocking(audio_channel::ChannelRef on_audio) {
    auto be = backend();
    log_info("audio_capture: start_blocking entered (CoreAudio Tap path)");
    // Starts the fault counts afresh, which also lets the first faulty buffer of this capture log
    // its warning.
    g_odd_length = 0;
    g_misaligned = 0;

    log_info("audio_capture: step 1/9 — building CATapDescription (stereo, global, no exclusions)");
    platform::TapDescription desc;
    desc.uuid = platform::make_uuid();
    log_info("audio_capture: step 1/9 done — CATapDescription built");

    log_info("audio_capture: step 2/9 — calling AudioHardwareCreateProcessTap");
    platform::ObjectId tap = 0;
    if (auto st = be->create_process_tap(desc, tap); st != 0) {
        log_error(fmt::format(
            "audio_capture: step 2/9 FAILED — AudioHardwareCreateProcessTap OSStatus {}", st));
        // A server that took the connection and never answered is there, but hangs.
        if (auto why = be->explain(st))
            return fail(fmt::format("{} (capture connect failed: status {})", *why, st));
        return fail(fmt::format(
            "no sound server answered — is PulseAudio or PipeWire running? (capture connect "
            "failed: status {})",
            st));
    }
    log_info(fmt::format("audio_capture: step 2/9 done — tap_id={}", tap));

    log_info("audio_capture: step 3/9 — reading tap UUID from description");
    const std::string uuid = desc.uuid;
    log_info(fmt::format("audio_capture: step 3/9 done — tap UUID={}", uuid));

    log_info("audio_capture: step 4/9 — building aggregate device dictionary");
    // The device name carries the tap's new UUID, so it differs from one capture to the next, and
    // the same UUID in the list ties the device to the tap.
    platform::AggregateDescription agg_desc{"com.zelvora.lab.tap." + uuid, true, false, {uuid}};
    log_info("audio_capture: step 4/9 done");

    log_info("audio_capture: step 5/9 — calling AudioHardwareCreateAggregateDevice");
    platform::ObjectId agg = 0;
    if (auto st = be->create_aggregate_device(agg_desc, agg); st != 0) {
        log_error(fmt::format(
            "audio_capture: step 5/9 FAILED — AudioHardwareCreateAggregateDevice OSStatus {}", st));
        be->destroy_process_tap(tap);
        return fail(fmt::format("system audio: the sound server has no output to listen to ({})",
                                status_text(*be, st)));
    }
    log_info(fmt::format("audio_capture: step 5/9 done — agg_id={}", agg));

    platform::StreamFormat fmt_{};
    if (auto st = be->tap_format(tap, fmt_); st != 0) {
        be->destroy_aggregate_device(agg);
        be->destroy_process_tap(tap);
        return fail(fmt::format("system audio: the output format could not be read ({})",
                                status_text(*be, st)));
    }
    // The cast drops any fraction of the reported rate: 48000.0 becomes 48000.
    const auto rate = static_cast<std::uint32_t>(fmt_.sample_rate);
    const std::uint32_t channels = fmt_.channels_per_frame;
    // Published before the device starts, so it is in place when the first buffers arrive.
    PCM_SAMPLE_RATE = rate;
    log_info(fmt::format(
        "tap stream format: sample_rate={}, channels={}, format_id={:#x}, format_flags={:#x}, "
        "bytes_per_packet={}, frames_per_packet={}, bits_per_channel={}",
        rate, channels, fmt_.format_id, fmt_.format_flags, fmt_.bytes_per_packet,
        fmt_.frames_per_packet, fmt_.bits_per_channel));

    std::shared_ptr<CaptureBlock> block;
    // Building the analyser can throw. The exception is caught here because the tap and the device
    // already exist and have to be destroyed.
    try {
        block = std::make_shared<CaptureBlock>(rate, std::move(on_audio), channels);
    } catch (const std::exception& e) {
        be->destroy_aggregate_device(agg);
        be->destroy_process_tap(tap);
        return fail(fmt::format("spectrum analyser set-up failed: {}", e.what()));
    }

    std::optional<platform::ProcId> proc;
    // The callback holds its own reference to the block, so the block lives as long as the backend
    // keeps the callback, independently of the handle.
    auto st = be->create_io_proc(
        agg, [block](std::span<const platform::AudioBuffer> b) { (*block)(b); }, proc);
    // Both the status and the id are required. An id that came with a failed status is destroyed
    // before the device it belongs to.
    if (st != 0 || !proc) {
        if (proc)
            be->destroy_io_proc(agg, *proc);
        be->destroy_aggregate_device(agg);
        be->destroy_process_tap(tap);
        return fail(fmt::format(
            "system audio: the capture stream could not be set up (status {}, proc_id_present={})",
            st, proc.has_value()));
    }

    log_info("audio_capture: step 9/9 — calling AudioDeviceStart");
    // The last step, because buffers may arrive on another thread from this point and the block
    // must be complete by then.
    if (auto s9 = be->device_start(agg, *proc); s9 != 0) {
        log_error(fmt::format("audio_capture: step 9/9 FAILED — AudioDeviceStart OSStatus {}", s9));
        be->destroy_io_proc(agg, *proc);
        be->destroy_aggregate_device(agg);
        be->destroy_process_tap(tap);
        return fail(fmt::format("system audio: the capture stream did not start ({})",
                                status_text(*be, s9)));
    }
    log_info("audio_capture: step 9/9 done — capture started, IO callback should fire shortly");
    // StreamHandle is filled by position: backend, block, callback id, device, tap.
    return Started{StreamHandle{be, std::move(block), *proc, agg, tap}, rate, channels};
}

// Fails only if the state was never initialised. With no capture running it succeeds and still
// sends "stopped", so a repeated stop is harmless.
Result<void> stop_system_audio() {
    log_info("stop_system_audio invoked");
    auto handle = take_handle();
    if (!handle)
        return fail(k_not_initialised);
    if (*handle)
        teardown(**handle);
    // Sent after teardown, so a listener that hears it can expect the device to be released.
    emit_state("stopped");
    return {};
}

SystemAudioStatus system_audio_status() {
    std::lock_guard lock(g_capture_mutex);
    // An uninitialised state is reported as an inactive status with an error text, not as a failed
    // call.
    if (!g_capture)
        return {false, 0, 0, 0, std::string(k_not_initialised)};
    return {g_capture->active, g_capture->sample_rate, g_capture->channels, FRAMES_EMITTED.load(),
            g_capture->error};
}

SystemAudioDiagnostic system_audio_diagnose() {
    SystemAudioDiagnostic d;
    d.current_frames_emitted = FRAMES_EMITTED.load();
    {
        // Copies the state and releases the lock before the probe, which talks to the sound server
        // and may take time. The notes below therefore describe the moment before the probe.
        std::lock_guard lock(g_capture_mutex);
        if (g_capture) {
            d.current_active = g_capture->active;
            d.current_sample_rate = g_capture->sample_rate;
            d.current_channels = g_capture->channels;
            d.current_error = g_capture->error;
        }
    }
    log_info("system_audio_diagnose invoked");
    auto be = backend();
    platform::TapDescription probe;
    probe.uuid = platform::make_uuid();
    platform::ObjectId tap = 0;
    // Makes a real tap and destroys it at once. Success shows that the server accepts a
    // connection; it does not show that audio flows.
    if (auto st = be->create_process_tap(probe, tap); st == 0) {
        be->destroy_process_tap(tap);
        d.audio_capture_check = "OK";
    } else if (auto why = be->explain(st)) {
        d.audio_capture_check = fmt::format("FAIL: OSStatus {}", st);
        d.notes.push_back("The probe's connection failed: " + *why + ".");
    } else {
        d.audio_capture_check = fmt::format("FAIL: OSStatus {}", st);
        d.notes.push_back("No sound server answered — is PulseAudio or PipeWire running for this "
                          "user?");
    }
    // A working probe and a silent capture can occur together, so this note is added whatever the
    // probe found.
    if (d.current_active && d.current_frames_emitted == 0)
        d.notes.push_back(
            "Capture is active but 0 BNS frames emitted. The capture stream started but isn't "
            "delivering audio. Check: is anything actually playing on the system right now?");
    return d;
}

nlohmann::ordered_json to_json(const SystemAudioStatus& s) {
    nlohmann::ordered_json j;
    j["active"] = s.active;
    j["sample_rate"] = s.sample_rate;
    j["channels"] = s.channels;
    j["frames_emitted"] = s.frames_emitted;
    // The key is written in either case, as null when there is no error, so readers need not test
    // for its presence.
    j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json(nullptr);
    return j;
}

nlohmann::ordered_json to_json(const SystemAudioDiagnostic& d) {
    nlohmann::ordered_json j;
    j["feature_enabled"] = d.feature_enabled;
    j["audio_capture_check"] = d.audio_capture_check;
    j["current_active"] = d.current_active;
    j["current_sample_rate"] = d.current_sample_rate;
    j["current_channels"] = d.current_channels;
    j["current_frames_emitted"] = d.current_frames_emitted;
    j["current_error"] = d.current_error ? nlohmann::ordered_json(*d.current_error)
                                         : nlohmann::ordered_json(nullptr);
    j["notes"] = d.notes;
    return j;
}

// The two counters are read one after the other, so during a running capture they may be from
// slightly different moments.
BlockFaults block_faults() {
    return {g_odd_length.load(), g_misaligned.load()};
}

// Stops a running capture without sending a state event. It does nothing when the state is
// uninitialised or idle, so the exit handler may run after an ordinary stop.
void shutdown() {
    if (auto handle = take_handle(); handle && *handle)
        teardown(**handle);
}

} // namespace zelvora_lab::audio_capture
