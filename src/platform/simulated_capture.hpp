#pragma once
// A capture backend that scripts each step's outcome and lets a test deliver buffers of any
// shape to the registered IO block, standing in for the IO thread. It tracks which objects are
// alive, so a test can see that a failed start left nothing behind.
//
// Threads: `deliver` runs the block on the calling thread; it must not overlap `device_stop`.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_backend.hpp"

namespace zelvora_lab::platform {

class SimulatedCapture : public CaptureBackend {
public:
    // Scripted outcomes: 0 = success.
    Status tap_status = 0;
    Status aggregate_status = 0;
    Status format_status = 0;
    Status io_proc_status = 0;
    bool io_proc_returns_id = true;
    Status start_status = 0;
    StreamFormat format{48000, 0x6c70636d, 0x9, 8, 1, 8, 2, 32};

    Status create_process_tap(const TapDescription& desc, ObjectId& tap) override;
    void destroy_process_tap(ObjectId tap) override;
    Status create_aggregate_device(const AggregateDescription& desc, ObjectId& aggregate) override;
    void destroy_aggregate_device(ObjectId aggregate) override;
    Status tap_format(ObjectId tap, StreamFormat& format) override;
    Status create_io_proc(ObjectId aggregate, IoBlock block, std::optional<ProcId>& proc) override;
    void destroy_io_proc(ObjectId aggregate, ProcId proc) override;
    Status device_start(ObjectId aggregate, ProcId proc) override;
    void device_stop(ObjectId aggregate, ProcId proc) override;

    /// Hands `buffers` to the block of the running device; false when none runs.
    bool deliver(std::span<const AudioBuffer> buffers);
    /// Interleaved floats as one buffer of `channels` channels.
    bool deliver_interleaved(std::span<const float> samples, std::uint32_t channels);

    /// Objects alive now (taps, aggregates, IO procs, running devices).
    std::size_t live_objects() const;
    /// Every call in order, as "create_tap", "destroy_aggregate", ...
    std::vector<std::string> calls() const;
    AggregateDescription last_aggregate() const;
    TapDescription last_tap() const;

private:
    mutable std::mutex m_mutex;
    ObjectId m_next = 100;
    std::map<ObjectId, TapDescription> m_taps;
    std::map<ObjectId, AggregateDescription> m_aggregates;
    std::map<ProcId, IoBlock> m_procs;
    std::optional<ProcId> m_running;
    std::vector<std::string> m_calls;
    AggregateDescription m_last_aggregate;
    TapDescription m_last_tap;
};

} // namespace zelvora_lab::platform
