#pragma once
// One connection to the sound server: a threaded main loop and a context, connected and ready,
// torn down (thread joined) by the destructor. Server address from PULSE_SERVER, as libpulse
// reads it; no autospawn.
//
// Threads: the loop runs on a thread of its own; callbacks run there with the loop's lock held.
// Callers take `Lock` around every call on the context or its streams, and never from inside a
// callback.
#include <memory>

#include <pulse/pulseaudio.h>

namespace zelvora_lab::platform {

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
    /// Waits (lock held) until `op` is done; answers false when the context failed meanwhile.
    bool wait_for(pa_operation* op);
    /// Wakes a waiter; for callbacks.
    static void signal(void* userdata_connection);

private:
    PulseConnection() = default;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

} // namespace zelvora_lab::platform
