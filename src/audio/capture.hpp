#pragma once
// System-audio capture: the process-wide capture state, the nine-step start-up on a capture
// backend (libpulse on the default sink's monitor, or the simulated one in tests), the capture
// IO block (gather, mono mixdown, PCM1 frame, spectrum analysis), stop, and the status and
// diagnosis reports.
//
// Threads:
//  - `CAPTURE` is a mutex held briefly by start (to store the outcome), stop (to take the handle
//    out; teardown runs after it is released), status and diagnose. The IO block never takes it.
//  - The IO block runs on the backend's IO thread. It takes only the analyser's mutex, which
//    belongs to the block alone, tries the PCM slot, never waits for the page, allocates nothing
//    in steady state, and logs a repeating fault once and then counts it.
//  - `start_blocking` blocks for as long as the backend takes; run it on the blocking pool.
//  - `shutdown` stops the running capture and joins the backend's threads; it is registered to
//    run at process exit, before static destruction, so no IO callback outlives the program.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/channel.hpp"
#include "audio/pcm.hpp"
#include "audio/spectrum.hpp"
#include "platform/capture_backend.hpp"
#include "util/result.hpp"

namespace zelvora_lab::audio_capture {

inline constexpr const char* k_not_initialised = "capture state not initialised";
inline constexpr const char* k_state_event = "audio:system:state";

/// Sends a host event with a text payload to every window.
using EventSink = std::function<void(std::string_view event, const std::string& payload)>;

/// The backend every start and diagnosis uses; the libpulse one unless replaced (tests).
void set_backend(std::shared_ptr<platform::CaptureBackend> backend);
std::shared_ptr<platform::CaptureBackend> backend();

class CaptureBlock;

/// Owns the native objects of one running capture; torn down by `teardown`.
struct StreamHandle {
    std::shared_ptr<platform::CaptureBackend> backend;
    std::shared_ptr<CaptureBlock> block;
    platform::ProcId proc = 0;
    platform::ObjectId aggregate = 0;
    platform::ObjectId tap = 0;
};
/// Stops the device, destroys the IO proc, the aggregate device and the tap, in that order, and
/// then releases the block.
void teardown(StreamHandle& handle);

struct CaptureState {
    std::optional<std::string> error;
    std::optional<StreamHandle> handle;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    bool active = false;
};

/// Empties the capture state, releasing whatever an earlier capture left, and installs the event
/// sink for "audio:system:state".
void init_state(EventSink emit);
/// Back to "not initialised", as before the setup step ran (tests).
void forget_state_for_tests();
/// The state mutex and its content (for the start command, which stores its outcome there).
std::mutex& capture_mutex();
std::optional<CaptureState>& capture_state_locked();
/// Emits "audio:system:state" through the installed sink; a missing sink does nothing.
void emit_state(const std::string& payload);

struct Started {
    StreamHandle handle;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
};
/// The nine-step start-up. Neither reads nor writes the capture state.
Result<Started> start_blocking(audio_channel::ChannelRef on_audio);

/// Stops and destroys the running capture (if any), then emits "stopped".
Result<void> stop_system_audio();

struct SystemAudioStatus {
    bool active = false;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint64_t frames_emitted = 0;
    std::optional<std::string> error;
};
SystemAudioStatus system_audio_status();

struct SystemAudioDiagnostic {
    bool feature_enabled = true;
    std::string audio_capture_check;
    bool current_active = false;
    std::uint32_t current_sample_rate = 0;
    std::uint32_t current_channels = 0;
    std::uint64_t current_frames_emitted = 0;
    std::optional<std::string> current_error;
    std::vector<std::string> notes;
};
SystemAudioDiagnostic system_audio_diagnose();

/// Keys in declared order.
nlohmann::ordered_json to_json(const SystemAudioStatus& s);
nlohmann::ordered_json to_json(const SystemAudioDiagnostic& d);

/// Faults the IO block met since the last start, each logged once.
struct BlockFaults {
    std::uint64_t odd_length = 0; // byte size not a multiple of 4: buffer skipped
    std::uint64_t misaligned = 0; // samples not divisible by frames: declared channels used
};
BlockFaults block_faults();

/// Stops the running capture without an event and joins the backend's threads. Idempotent.
void shutdown();

} // namespace zelvora_lab::audio_capture
