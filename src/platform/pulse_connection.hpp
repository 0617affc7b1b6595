#pragma once
// One connection to the sound server: a threaded main loop and a context, connected and ready,
// torn down (thread joined) by the destructor. Server address from PULSE_SERVER, as libpulse
// reads it; no autospawn. Every wait on the server (the connection, an operation, a stream
// getting ready) ends after `k_answer_timeout_us` without an answer, with PA_ERR_TIMEOUT.
//
// Threads: the loop runs on a thread of its own; callbacks run there with the loop's lock held.
// Callers take `Lock` around every call on the context or its streams, and never from inside a
// callback.
#include <functional>
#include <memory>
#include <string>

#include <pulse/pulseaudio.h>

namespace zelvora_lab::platform {

/// How long the server may take to answer one request: connecting, one operation, a stream.
inline constexpr pa_usec_t k_answer_timeout_us = 5 * PA_USEC_PER_SEC;
/// The words for a timed-out wait, as failure texts carry them.
inline constexpr const char* k_no_answer_text = "the sound server did not answer within 5 s";

class PulseConnection {
public:
    /// Connects and waits until the context is ready; on failure answers nullptr and the libpulse
    /// error code in `status`.
    static std::unique_ptr<PulseConnection> connect(const char* client_name, int& status);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& c) : m_loop(c.m_loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    pa_context* context() const { return m_context; }
    pa_threaded_mainloop* loop() const { return m_loop; }
    /// Waits (lock held) until `op` is done; answers false when the context failed meanwhile or
    /// the server did not answer in time (the operation is then cancelled).
    bool wait_for(pa_operation* op);
    /// Waits (lock held) until `done()` holds, re-checked on every wake-up of the loop; false
    /// when the server did not answer in time.
    bool wait_until(const std::function<bool()>& done);
    /// True once a wait of this connection has timed out.
    bool timed_out() const { return m_timed_out; }
    /// Wakes a waiter; for callbacks.
    static void signal(void* userdata_connection);

private:
    PulseConnection() = default;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_timed_out = false;
};

} // namespace zelvora_lab::platform
