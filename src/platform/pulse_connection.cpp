/*
 * Runs a libpulse main loop on its own thread and turns its asynchronous answers into blocking
 * calls with a time limit. Callbacks signal the loop, and wait_until, sleeping with the lock given
 * up, wakes and tests its condition again. connect and wait_for are both built on it.
 */
#include "platform/pulse_connection.hpp"

#include <pulse/rtclock.h>

namespace zelvora_lab::platform {
namespace {
void on_context_state(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}
} // namespace

std::unique_ptr<PulseConnection> PulseConnection::connect(const char* client_name, int& status) {
    std::unique_ptr<PulseConnection> c(new PulseConnection());
    // Preset for the early returns that have no context error to report: no loop, no context or no
    // thread.
    status = PA_ERR_INTERNAL;
    c->m_loop = pa_threaded_mainloop_new();
    if (!c->m_loop)
        return nullptr;
    pa_threaded_mainloop_set_name(c->m_loop, "audio-capture");
    c->m_context = pa_context_new(pa_threaded_mainloop_get_api(c->m_loop), client_name);
    if (!c->m_context)
        return nullptr;
    // Set up without the lock, since the loop's thread does not run until
    // pa_threaded_mainloop_start.
    pa_context_set_state_callback(c->m_context, on_context_state, c->m_loop);
    if (pa_context_connect(c->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        status = pa_context_errno(c->m_context);
        return nullptr;
    }
    if (pa_threaded_mainloop_start(c->m_loop) < 0)
        return nullptr;
    Lock lock(*c);
    pa_context* ctx = c->m_context;
    const bool answered = c->wait_until([ctx] {
        const auto st = pa_context_get_state(ctx);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    });
    if (!answered) {
        status = PA_ERR_TIMEOUT;
        return nullptr; // the lock is released before the destructor stops the loop
    }
    if (pa_context_get_state(ctx) != PA_CONTEXT_READY) {
        status = pa_context_errno(ctx);
        if (status == 0)
            status = PA_ERR_CONNECTIONREFUSED;
        return nullptr;
    }
    status = 0;
    return c;
}

bool PulseConnection::wait_until(const std::function<bool()>& done) {
    struct Alarm {
        pa_threaded_mainloop* loop;
        bool rang = false;
    } alarm{m_loop};
    // One deadline covers the whole wait: wake-ups after 1 s and 3 s do not extend the 5 s. The
    // alarm signals the loop because an idle server would otherwise never wake the waiter.
    pa_time_event* ev = pa_context_rttime_new(
        m_context, pa_rtclock_now() + k_answer_timeout_us,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
            auto* a = static_cast<Alarm*>(u);
            a->rang = true;
            pa_threaded_mainloop_signal(a->loop, 0);
        },
        &alarm);
    bool ok = true;
    // The condition is tested before the alarm, so an answer that arrives together with it still
    // counts. Without a timer the wait gives up at once rather than sleep without a limit.
    while (!done()) {
        if (alarm.rang || !ev) {
            ok = false;
            break;
        }
        pa_threaded_mainloop_wait(m_loop);
    }
    // alarm lives on this stack frame, so the timer has to be freed before returning.
    if (ev)
        pa_threaded_mainloop_get_api(m_loop)->time_free(ev);
    if (!ok)
        m_timed_out = true;
    return ok;
}

PulseConnection::~PulseConnection() {
    if (m_context) {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }
    if (m_loop) {
        // Stopping waits for the loop thread, which needs the lock to finish, so the lock must
        // have been released by now.
        pa_threaded_mainloop_stop(m_loop); // joins the loop's thread
        pa_threaded_mainloop_free(m_loop);
    }
}

void PulseConnection::signal(void* userdata) {
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(userdata)->m_loop, 0);
}

bool PulseConnection::wait_for(pa_operation* op) {
    if (!op)
        return false;
    pa_context* ctx = m_context;
    // A failed context may never complete the operation, so its state ends the wait too.
    const bool answered = wait_until([op, ctx] {
        return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
               !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx));
    });
    // This function consumes the caller's reference to op: each path past the null check releases
    // it once.
    if (!answered || pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
        return false;
    }
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

} // namespace zelvora_lab::platform
