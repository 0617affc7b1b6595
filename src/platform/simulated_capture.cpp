/*
 * Plays a capture backend in memory: each step logs its name, then either returns its scripted
 * status or registers an object under a new id. deliver takes the place of the IO thread and feeds
 * the block of the running proc. A single mutex guards the recorded state, but not the public
 * outcome fields as a test sets them, so those are to be set before other threads call in.
 */
#include "platform/simulated_capture.hpp"

namespace zelvora_lab::platform {

Status SimulatedCapture::create_process_tap(const TapDescription& desc, ObjectId& tap) {
    std::lock_guard lock(m_mutex);
    // Logged before the scripted status is looked at, so failed attempts show up in calls() as
    // well.
    m_calls.push_back("create_tap");
    m_last_tap = desc;
    if (tap_status != 0)
        return tap_status;
    tap = m_next++;
    m_taps[tap] = desc;
    return 0;
}

void SimulatedCapture::destroy_process_tap(ObjectId tap) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("destroy_tap");
    m_taps.erase(tap);
}

Status SimulatedCapture::create_aggregate_device(const AggregateDescription& desc,
                                                 ObjectId& aggregate) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("create_aggregate");
    m_last_aggregate = desc;
    if (aggregate_status != 0)
        return aggregate_status;
    aggregate = m_next++;
    m_aggregates[aggregate] = desc;
    return 0;
}

void SimulatedCapture::destroy_aggregate_device(ObjectId aggregate) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("destroy_aggregate");
    m_aggregates.erase(aggregate);
}

Status SimulatedCapture::tap_format(ObjectId, StreamFormat& out) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("tap_format");
    if (format_status != 0)
        return format_status;
    out = format;
    return 0;
}

Status SimulatedCapture::create_io_proc(ObjectId, IoBlock block, std::optional<ProcId>& proc) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("create_io_proc");
    // The two switches give four outcomes. With io_proc_returns_id false, proc is left untouched
    // whatever the status, so a status of 0 can be combined with no id.
    if (io_proc_status == 0 && io_proc_returns_id) {
        proc = m_next++;
        m_procs[*proc] = std::move(block);
    } else if (io_proc_returns_id) {
        proc = m_next++; // a failing call that still hands back an id: nothing registered
    }
    return io_proc_status;
}

void SimulatedCapture::destroy_io_proc(ObjectId, ProcId proc) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("destroy_io_proc");
    m_procs.erase(proc);
}

Status SimulatedCapture::device_start(ObjectId, ProcId proc) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("device_start");
    if (start_status != 0)
        return start_status;
    // Any id is accepted, registered or not, and it replaces the one that was running.
    m_running = proc;
    return 0;
}

void SimulatedCapture::device_stop(ObjectId, ProcId proc) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("device_stop");
    // Stopping a proc other than the running one is logged but changes nothing.
    if (m_running == proc)
        m_running.reset();
}

bool SimulatedCapture::deliver(std::span<const AudioBuffer> buffers) {
    IoBlock block;
    {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return false;
        // The block is copied and then called without the mutex, so it may call back into this
        // object without deadlock. at() throws if the running id has no registered block, so a
        // proc must be stopped before it is destroyed.
        block = m_procs.at(*m_running);
    }
    block(buffers);
    return true;
}

bool SimulatedCapture::deliver_interleaved(std::span<const float> samples, std::uint32_t channels) {
    // The size is in bytes: 960 floats with 2 channels make 3840 bytes, or 480 frames.
    AudioBuffer b{channels, static_cast<std::uint32_t>(samples.size() * 4), samples.data()};
    return deliver(std::span(&b, 1));
}

std::size_t SimulatedCapture::live_objects() const {
    std::lock_guard lock(m_mutex);
    // A fully started capture counts 4: tap, aggregate, proc and the running device.
    return m_taps.size() + m_aggregates.size() + m_procs.size() + (m_running ? 1 : 0);
}

std::vector<std::string> SimulatedCapture::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

AggregateDescription SimulatedCapture::last_aggregate() const {
    std::lock_guard lock(m_mutex);
    return m_last_aggregate;
}

TapDescription SimulatedCapture::last_tap() const {
    std::lock_guard lock(m_mutex);
    return m_last_tap;
}

} // namespace zelvora_lab::platform
