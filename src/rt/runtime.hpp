#pragma once
// The host's async runtime: a few worker threads, each running an Asio io_context of its own,
// beside a fixed pool of threads for blocking work (file I/O, native dialogs, capture start-up).
//
// Threads: `runtime()` makes the process-wide instance on first use, from any thread, and its
// threads run until the process ends. New tasks are spread over the workers in turn; a task stays
// on the worker it started on (a connection, for instance, is served by one thread from its first
// byte to its last, with no hand-over between threads). Tasks on different workers run at once,
// so a task that touches shared state guards it itself. A coroutine that must block (a read of
// unknown size, a dialog) hands the work to `spawn_blocking` and awaits it; it never blocks a
// worker thread, since that would stall every task of that worker. Nothing here takes a lock on
// the task path.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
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

/// Worker threads of the process-wide runtime: the machine's cores, at least two, at most eight.
unsigned default_worker_count();
/// Threads of the process-wide blocking pool.
inline constexpr unsigned k_blocking_threads = 8;

/// The process-wide runtime, started on first use.
Runtime& runtime();

} // namespace zelvora_lab::rt
