#pragma once
// The native steps of system-audio capture, one call per step: a tap over the system's output
// mix, an aggregate device that wraps it, the tap's stream format, an IO block registered on the
// device, and start/stop. Every call answers a status code (0 = success) so that failures name
// the failing step and its code. Implementations: libpulse on the default sink's monitor
// (pulse_capture) and a scripted one for tests (simulated_capture).
//
// Threads: all calls come from command threads (never the IO thread), serialised by the caller
// for one capture. The IO block runs on the backend's IO thread; `device_stop` returns only once
// the block is no longer running and will not run again.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvora_lab::platform {

using ObjectId = std::uint32_t;
using ProcId = std::uint64_t;
using Status = std::int32_t;

/// What to tap: a stereo mixdown of every process's output (excluding none), private to us.
struct TapDescription {
    bool stereo = true;
    bool global = true;
    bool is_private = true;
    std::vector<std::int32_t> excluded;
    std::string uuid;
};

/// The private aggregate device around a tap.
struct AggregateDescription {
    std::string uid;
    bool is_private = true;
    bool stacked = false;
    std::vector<std::string> tap_uids;
};

struct StreamFormat {
    double sample_rate = 0;
    std::uint32_t format_id = 0;
    std::uint32_t format_flags = 0;
    std::uint32_t bytes_per_packet = 0;
    std::uint32_t frames_per_packet = 0;
    std::uint32_t bytes_per_frame = 0;
    std::uint32_t channels_per_frame = 0;
    std::uint32_t bits_per_channel = 0;
};

/// One input buffer as the device hands it over: `byte_size` bytes of 32-bit floats (possibly
/// not a whole number of them, possibly unaligned), `channels` interleaved channels.
struct AudioBuffer {
    std::uint32_t channels = 0;
    std::uint32_t byte_size = 0;
    const void* data = nullptr;
};

/// Called on the IO thread with the input buffer list (one interleaved buffer or several planes).
using IoBlock = std::function<void(std::span<const AudioBuffer>)>;

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    virtual Status create_process_tap(const TapDescription& desc, ObjectId& tap) = 0;
    virtual void destroy_process_tap(ObjectId tap) = 0;
    virtual Status create_aggregate_device(const AggregateDescription& desc,
                                           ObjectId& aggregate) = 0;
    virtual void destroy_aggregate_device(ObjectId aggregate) = 0;
    virtual Status tap_format(ObjectId tap, StreamFormat& format) = 0;
    virtual Status create_io_proc(ObjectId aggregate, IoBlock block,
                                  std::optional<ProcId>& proc) = 0;
    virtual void destroy_io_proc(ObjectId aggregate, ProcId proc) = 0;
    virtual Status device_start(ObjectId aggregate, ProcId proc) = 0;
    virtual void device_stop(ObjectId aggregate, ProcId proc) = 0;
    /// A few words on a status that says more than its code ("the sound server did not answer
    /// within 5 s"); none for the others.
    virtual std::optional<std::string> explain(Status) const { return std::nullopt; }
};

/// A fresh random UUID in upper-case 8-4-4-4-12 form.
std::string make_uuid();

} // namespace zelvora_lab::platform
