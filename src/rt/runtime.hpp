#pragma once
// The host's async runtime: one Asio io_context run by a few worker threads, beside a fixed pool
// of threads for blocking work (file I/O, native dialogs, capture start-up).
//
// Threads: `runtime()` makes the process-wide instance on first use, from any thread, and its
// threads run until the process ends. Tasks posted or spawned here run on the worker threads;
// several run at once, so a task that touches shared state guards it itself. A coroutine that
// must block (a read of unknown size, a dialog) hands the work to `spawn_blocking` and awaits it;
// it never blocks a worker thread. Nothing here takes a lock on the task path.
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

    asio::io_context& io() noexcept { return m_io; }
    asio::any_io_executor executor() noexcept { return m_io.get_executor(); }

    /// Runs `fn` on a worker thread soon.
    template <typename F> void post(F&& fn) { asio::post(m_io, std::forward<F>(fn)); }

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

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_keep_running;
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
