#pragma once
// The host's async runtime: a few worker threads, each running an Asio io_context of its own,
// beside a fixed pool of threads for blocking work (file I/O, native dialogs, capture start-up).
//
// Threads: `runtime()` makes the process-wide instance on first use, from any thread, and its
// threads run until the process ends. New tasks are spread over the workers in turn; a task stays
// on the worker it started on (a connection, for instance, is served by one thread from its first
// byte to its last, with no hand-over between threads). Tasks on different workers run at once,
// so a task that touches shared state guards it itself. A coroutine that must block (a file
// read, a disk write) hands the work to `spawn_blocking` and awaits it; it never blocks a worker
// thread, since that would stall every task of that worker. A coroutine that waits for something
// outside the process (a native panel answered by the user) awaits `await_callback`, which holds
// no thread at all while it waits: the blocking pool is small and shared by every request.
// Nothing here takes a lock on the task path.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace zelvora_lab::rt {

namespace asio = boost::asio;

/// The error text of a blocking job that could not deliver its result (it threw).
inline constexpr const char* k_background_task_failed = "background task failed";

namespace detail {
template <typename T> struct flatten { using type = Result<T>; };
template <typename T> struct flatten<Result<T>> { using type = Result<T>; };
void log_task_exception(std::exception_ptr e);
} // namespace detail

/// The result of `spawn_blocking(f)`: f's `Result<T>` as it stands, any other T as `Result<T>`.
template <typename F>
using blocking_result_t = typename detail::flatten<std::invoke_result_t<std::decay_t<F>&>>::type;

class Runtime {
public:
    /// Starts `workers` threads on the io_context and `blocking` threads in the blocking pool.
    Runtime(unsigned workers, unsigned blocking);
    /// Stops both and joins their threads; tasks still pending are dropped.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// The first worker's io_context (for objects that want a context of their own choosing).
    asio::io_context& io() noexcept { return *m_contexts.front(); }
    /// The executor of the next worker in turn.
    asio::any_io_executor executor() noexcept;
    unsigned worker_count() const noexcept { return static_cast<unsigned>(m_contexts.size()); }

    /// Runs `fn` on a worker thread soon.
    template <typename F> void post(F&& fn) { asio::post(executor(), std::forward<F>(fn)); }
    /// Runs `fn` on the blocking pool soon, awaited by no one (a command body that may block and
    /// answers by itself). An exception that escapes it is logged as an error record.
    template <typename F> void post_blocking(F fn) {
        asio::post(m_pool, [fn = std::move(fn)]() mutable {
            try {
                fn();
            } catch (...) {
                detail::log_task_exception(std::current_exception());
            }
        });
    }

    /// Starts a detached coroutine on a worker thread. An exception that escapes it is logged
    /// as an error record, never rethrown.
    void spawn(asio::awaitable<void> task);
    /// The same on an executor of the caller's choosing (a strand, for instance).
    void spawn(asio::any_io_executor ex, asio::awaitable<void> task);

    /// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own executor with
    /// the outcome. A throwing `fn` yields "background task failed".
    template <typename F> asio::awaitable<blocking_result_t<F>> spawn_blocking(F fn) {
        using R = blocking_result_t<F>;
        auto& pool = m_pool;
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
            [&pool](auto handler, F job) {
                auto work = asio::make_work_guard(asio::get_associated_executor(handler));
                asio::post(pool, [job = std::move(job), handler = std::move(handler),
                                  work = std::move(work)]() mutable {
                    R outcome = run_job(job);
                    auto ex = work.get_executor();
                    asio::dispatch(
                        ex, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                            std::move(handler)(std::move(outcome));
                        });
                    work.reset();
                });
            },
            asio::use_awaitable, std::move(fn));
    }

private:
    template <typename F> static blocking_result_t<F> run_job(F& job) {
        using T = std::invoke_result_t<F&>;
        try {
            if constexpr (std::is_void_v<T>) {
                job();
                return {};
            } else {
                return job();
            }
        } catch (...) {
            return fail(k_background_task_failed);
        }
    }

    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<std::unique_ptr<asio::io_context>> m_contexts;
    std::vector<WorkGuard> m_keep_running;
    std::atomic<unsigned> m_next{0};
    asio::thread_pool m_pool;
    std::vector<std::thread> m_workers;
};

/// Suspends the awaiting coroutine until a callback delivers a value, holding no thread while it
/// waits. `start` is called at once with the callback, a `std::function<void(T)>` that may be
/// called from any thread; its first call counts, and the coroutine resumes on its own executor
/// with that value. `start` returns a function that undoes what it started (or an empty one).
/// When the wait is cancelled (the other side of a parallel group finished first) before the
/// callback came, that function runs and the wait yields `if_cancelled`.
template <typename T, typename Start>
asio::awaitable<T> await_callback(Start start, T if_cancelled) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
        [](auto handler, Start start, T if_cancelled) {
            using H = decltype(handler);
            using Work = decltype(asio::make_work_guard(asio::get_associated_executor(handler)));
            struct State {
                std::mutex mutex;
                std::optional<H> handler;
                std::optional<Work> work;
                std::function<void()> undo;
                bool cancelled = false;
            };
            auto state = std::make_shared<State>();
            state->work.emplace(asio::make_work_guard(asio::get_associated_executor(handler)));
            auto slot = asio::get_associated_cancellation_slot(handler);
            state->handler.emplace(std::move(handler));
            // Takes the handler, once, and resumes the coroutine on its executor.
            auto deliver = [](const std::shared_ptr<State>& s, T value) -> bool {
                std::optional<H> taken;
                std::optional<Work> work;
                {
                    std::lock_guard lock(s->mutex);
                    if (!s->handler)
                        return false;
                    taken.emplace(std::move(*s->handler));
                    s->handler.reset();
                    work.emplace(std::move(*s->work));
                    s->work.reset();
                }
                auto ex = work->get_executor();
                asio::post(ex, [h = std::move(*taken), value = std::move(value)]() mutable {
                    asio::get_associated_cancellation_slot(h).clear();
                    std::move(h)(std::move(value));
                });
                return true;
            };
            if (slot.is_connected()) {
                slot.assign([state, deliver, if_cancelled](asio::cancellation_type type) {
                    if (type == asio::cancellation_type::none || !deliver(state, if_cancelled))
                        return;
                    std::function<void()> undo;
                    {
                        std::lock_guard lock(state->mutex);
                        state->cancelled = true;
                        undo = std::move(state->undo);
                    }
                    if (undo)
                        undo();
                });
            }
            std::function<void()> undo = start(std::function<void(T)>(
                [state, deliver](T value) mutable { deliver(state, std::move(value)); }));
            {
                std::lock_guard lock(state->mutex);
                if (!state->cancelled) {
                    state->undo = std::move(undo);
                    return;
                }
            }
            // Cancelled while `start` ran: undo it now.
            if (undo)
                undo();
        },
        asio::use_awaitable, std::move(start), std::move(if_cancelled));
}

/// Worker threads of the process-wide runtime: the machine's cores, at least two, at most eight.
unsigned default_worker_count();
/// Threads of the process-wide blocking pool.
inline constexpr unsigned k_blocking_threads = 8;

/// The process-wide runtime, started on first use.
Runtime& runtime();

} // namespace zelvora_lab::rt
