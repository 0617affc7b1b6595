/*
 * Records the default sink's monitor through libpulse and feeds it to an IO block as interleaved
 * stereo floats. The calls build on each other: a tap owns a connection, an aggregate resolves the
 * sink's rate into that tap, an IO proc creates a stream at that rate, and device_start connects
 * it. Aggregates and procs hold plain pointers to their tap, so they have to be destroyed before
 * it. m_mutex guards the maps and is released before the loop's lock is taken, so the two are
 * never nested.
 */
#include "platform/pulse_capture.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/pulse_connection.hpp"

namespace zelvora_lab::platform {
namespace {

constexpr std::uint32_t k_lpcm = 0x6c70636d;     // 'lpcm'
constexpr std::uint32_t k_float_packed = 0x9;    // float | packed
constexpr std::uint32_t k_channels = 2;          // the tap is a stereo mixdown
constexpr std::size_t k_max_chunk_frames = 4096; // larger fragments reach the block in pieces

struct Tap {
    std::unique_ptr<PulseConnection> conn;
    std::string uuid;
    std::uint32_t rate = 0; // the monitored sink's rate, once resolved
};

// libpulse holds this object's address as the read callback's userdata, so it must not move until
// detach clears the callback. Keeping it behind a unique_ptr lets the pointer go into the map
// without moving the object.
struct Proc {
    Tap* tap = nullptr;
    pa_stream* stream = nullptr;
    IoBlock block;
    bool started = false;
};

void on_stream_state(pa_stream*, void* userdata) {
    PulseConnection::signal(userdata);
}

void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* proc = static_cast<Proc*>(userdata);
    // Empties the queue in one call. A peek that yields bytes, hole or not, is followed by a drop,
    // which moves on to the next fragment; a peek with zero bytes means nothing is queued, so
    // there is nothing to drop.
    while (pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            return;
        if (data) { // a hole (data == nullptr) carries no samples
            // 4096 frames of 2 channels at 4 bytes give 32768 bytes per piece: a fragment of 40000
            // bytes reaches the block as 32768 and then 7232 bytes.
            const std::size_t chunk = k_max_chunk_frames * k_channels * 4;
            for (std::size_t at = 0; at < bytes; at += chunk) {
                AudioBuffer b{k_channels, static_cast<std::uint32_t>(std::min(chunk, bytes - at)),
                              static_cast<const unsigned char*>(data) + at};
                proc->block(std::span(&b, 1));
            }
        }
        pa_stream_drop(s);
    }
}

struct SinkInfo {
    PulseConnection* conn;
    std::uint32_t rate = 0;
    bool found = false;
};

class PulseCapture final : public CaptureBackend {
public:
    Status create_process_tap(const TapDescription& desc, ObjectId& id) override {
        int status = 0;
        // Connecting can wait seconds for the server, so it happens before m_mutex is taken; other
        // taps stay usable meanwhile.
        auto conn = PulseConnection::connect("Zelvora Lab", status);
        if (!conn)
            return status ? status : PA_ERR_INTERNAL;
        std::lock_guard lock(m_mutex);
        id = m_next++;
        m_taps[id] = std::make_unique<Tap>(Tap{std::move(conn), desc.uuid, 0});
        return 0;
    }

    void destroy_process_tap(ObjectId id) override {
        std::unique_ptr<Tap> tap;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_taps.find(id);
            if (it == m_taps.end())
                return;
            // Ownership leaves the map under the mutex, but the connection is torn down after it
            // is released, so joining the loop thread does not hold up other calls.
            tap = std::move(it->second);
            m_taps.erase(it);
        }
        tap.reset(); // disconnects and joins the loop thread
    }

    // Resolves the default sink (whose monitor is captured) and its rate.
    Status create_aggregate_device(const AggregateDescription& desc, ObjectId& id) override {
        // Only the first listed uid is looked up; further ones are ignored.
        Tap* tap = find_tap(desc.tap_uids.empty() ? std::string() : desc.tap_uids.front());
        if (!tap)
            return PA_ERR_NOENTITY;
        PulseConnection& c = *tap->conn;
        SinkInfo info{&c};
        {
            PulseConnection::Lock lock(c);
            // The callback writes into info on this stack frame. That holds because wait_for
            // returns only once the operation is finished or cancelled, after which the callback
            // no longer runs.
            auto* op = pa_context_get_sink_info_by_name(
                c.context(), "@DEFAULT_SINK@",
                [](pa_context*, const pa_sink_info* i, int eol, void* u) {
                    auto* si = static_cast<SinkInfo*>(u);
                    if (eol == 0 && i) {
                        si->rate = i->sample_spec.rate;
                        si->found = true;
                    }
                    // The list ends with one extra call whose eol is non-zero (negative on an
                    // error). Only that call wakes the waiter, which can look again once the loop
                    // gives up its lock, when the operation is marked done.
                    if (eol != 0)
                        PulseConnection::signal(si->conn);
                },
                &info);
            if (!c.wait_for(op)) {
                if (c.timed_out())
                    return PA_ERR_TIMEOUT;
                return pa_context_errno(c.context()) ? pa_context_errno(c.context())
                                                     : PA_ERR_NOENTITY;
            }
        }
        // An error reply also completes the operation, so a successful wait does not prove that a
        // sink was reported.
        if (!info.found || info.rate == 0)
            return PA_ERR_NOENTITY;
        std::lock_guard lock(m_mutex);
        tap->rate = info.rate;
        id = m_next++;
        m_aggregates[id] = tap;
        return 0;
    }

    void destroy_aggregate_device(ObjectId id) override {
        std::lock_guard lock(m_mutex);
        m_aggregates.erase(id);
    }

    Status tap_format(ObjectId id, StreamFormat& f) override {
        std::lock_guard lock(m_mutex);
        auto it = m_taps.find(id);
        // The rate stays 0 until create_aggregate_device has resolved the sink, so asking for the
        // format before that fails.
        if (it == m_taps.end() || it->second->rate == 0)
            return PA_ERR_NOENTITY;
        // One frame is 2 channels of 4 bytes, hence 8 bytes for both sizes, with one frame per
        // packet and 32 bits per sample.
        f = StreamFormat{double(it->second->rate),
                         k_lpcm,
                         k_float_packed,
                         4 * k_channels,
                         1,
                         4 * k_channels,
                         k_channels,
                         32};
        return 0;
    }

    Status create_io_proc(ObjectId agg, IoBlock block, std::optional<ProcId>& id) override {
        Tap* tap = nullptr;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_aggregates.find(agg);
            if (it == m_aggregates.end())
                return PA_ERR_NOENTITY;
            tap = it->second;
        }
        auto proc = std::make_unique<Proc>();
        proc->tap = tap;
        proc->block = std::move(block);
        PulseConnection& c = *tap->conn;
        {
            PulseConnection::Lock lock(c);
            pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, tap->rate, k_channels};
            pa_channel_map map;
            pa_channel_map_init_stereo(&map);
            // The stream is only created here. It stays unconnected until device_start, so the
            // block does not run yet, and the early return below leaves nothing registered.
            proc->stream = pa_stream_new(c.context(), "Zelvora Lab system audio", &spec, &map);
            if (!proc->stream)
                return pa_context_errno(c.context());
            // The two callbacks take different userdata: state changes wake a waiter on the
            // connection, while reads need the proc and its block.
            pa_stream_set_state_callback(proc->stream, on_stream_state, &c);
            pa_stream_set_read_callback(proc->stream, on_read, proc.get());
        }
        std::lock_guard lock(m_mutex);
        id = m_next++;
        m_procs[*id] = std::move(proc);
        return 0;
    }

    void destroy_io_proc(ObjectId, ProcId id) override {
        std::unique_ptr<Proc> proc;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_procs.find(id);
            if (it == m_procs.end())
                return;
            proc = std::move(it->second);
            m_procs.erase(it);
        }
        // Callbacks are cleared before the stream is released and the proc freed. The lock below
        // is declared after proc, so it is released while the proc still exists.
        detach(*proc);
        PulseConnection::Lock lock(*proc->tap->conn);
        pa_stream_unref(proc->stream);
        proc->stream = nullptr;
    }

    Status device_start(ObjectId, ProcId id) override {
        Proc* proc = find_proc(id);
        if (!proc)
            return PA_ERR_NOENTITY;
        PulseConnection& c = *proc->tap->conn;
        PulseConnection::Lock lock(c);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // The division comes before the frame size, so the result is a whole number of frames:
        // 48000 Hz gives 240 frames or 1920 bytes, and 44100 Hz gives 220 frames or 1760 bytes.
        attr.fragsize = proc->tap->rate * k_pulse_fragment_ms / 1000 * k_channels * 4;
        if (pa_stream_connect_record(proc->stream, "@DEFAULT_MONITOR@", &attr,
                                     PA_STREAM_ADJUST_LATENCY) < 0)
            return pa_context_errno(c.context());
        pa_stream* stream = proc->stream;
        // Waits for either outcome, ready or failed; on_stream_state wakes this wait whenever the
        // state changes.
        const bool answered = c.wait_until([stream] {
            const auto st = pa_stream_get_state(stream);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        });
        // The stream was connected: a later device_stop disconnects it whatever came of it.
        proc->started = true;
        if (!answered)
            return PA_ERR_TIMEOUT;
        if (pa_stream_get_state(stream) != PA_STREAM_READY) {
            // A failed stream can leave the context without an error code; returning that 0 would
            // read as success.
            const int err = pa_context_errno(c.context());
            return err ? err : PA_ERR_UNKNOWN;
        }
        return 0;
    }

    void device_stop(ObjectId, ProcId id) override {
        if (Proc* proc = find_proc(id))
            detach(*proc);
    }

    std::optional<std::string> explain(Status status) const override {
        if (status == PA_ERR_TIMEOUT)
            return std::string(k_no_answer_text);
        return std::nullopt;
    }

private:
    // With the loop's lock held no callback is running; after this none will.
    static void detach(Proc& proc) {
        if (!proc.stream)
            return;
        PulseConnection::Lock lock(*proc.tap->conn);
        pa_stream_set_read_callback(proc.stream, nullptr, nullptr);
        pa_stream_set_state_callback(proc.stream, nullptr, nullptr);
        // Clearing the flag makes a second detach harmless: destroy_io_proc after device_stop does
        // not disconnect the stream again.
        if (proc.started) {
            pa_stream_disconnect(proc.stream);
            proc.started = false;
        }
    }

    Tap* find_tap(const std::string& uuid) {
        std::lock_guard lock(m_mutex);
        for (auto& [id, t] : m_taps)
            if (t->uuid == uuid)
                return t.get();
        return nullptr;
    }
    Proc* find_proc(ProcId id) {
        std::lock_guard lock(m_mutex);
        auto it = m_procs.find(id);
        return it == m_procs.end() ? nullptr : it->second.get();
    }

    std::mutex m_mutex;
    // One counter serves taps, aggregates and procs, so an id of one kind does not turn up as
    // another. It advances only under m_mutex.
    ObjectId m_next = 1;
    std::map<ObjectId, std::unique_ptr<Tap>> m_taps;
    // Not owning: the pointers refer to objects held by m_taps.
    std::map<ObjectId, Tap*> m_aggregates;
    std::map<ProcId, std::unique_ptr<Proc>> m_procs;
};

} // namespace

std::shared_ptr<CaptureBackend> make_pulse_capture() {
    return std::make_shared<PulseCapture>();
}

} // namespace zelvora_lab::platform
