/*
 * Runs coroutines on a set of single-threaded io_contexts, with a separate pool of threads beside
 * them. Tasks are spread over the contexts in turn, and an exception that ends a task is logged
 * rather than passed on.
 */
#include "rt/runtime.hpp"

#include <algorithm>

#include "log/log_init.hpp"

namespace zelvora_lab::rt {

namespace detail {
void log_task_exception(std::exception_ptr e) {
    std::string what = "unknown exception";
    try {
        // Rethrowing is the way to reach the type behind an exception_ptr; anything not derived
        // from std::exception keeps the default text.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        what = ex.what();
    } catch (...) {
    }
    log_init::plain(log_init::Level::error, "zelvora_lab::rt", "rt: task failed: " + what);
}
} // namespace detail

Runtime::Runtime(unsigned workers, unsigned blocking) : m_pool(std::max(1u, blocking)) {
    workers = std::max(1u, workers);
    m_contexts.reserve(workers);
    m_keep_running.reserve(workers);
    m_workers.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        // One thread per context: the scheduler can skip the locking a shared context needs.
        m_contexts.push_back(std::make_unique<asio::io_context>(1));
        // The guard counts as outstanding work; without it run() would return at once on an idle
        // context and end the thread.
        m_keep_running.emplace_back(m_contexts.back()->get_executor());
    }
    for (unsigned i = 0; i < workers; ++i) {
        m_workers.emplace_back([io = m_contexts[i].get()] {
            for (;;) {
                try {
                    io->run();
                    return;
                } catch (...) {
                    // A handler threw out of the io_context: log it and keep the thread serving.
                    detail::log_task_exception(std::current_exception());
                }
            }
        });
    }
}

Runtime::~Runtime() {
    // The order matters: stop() makes run() return even with work pending, and the threads are
    // joined while their contexts still exist.
    for (auto& guard : m_keep_running)
        guard.reset();
    for (auto& io : m_contexts)
        io->stop();
    for (auto& t : m_workers)
        t.join();
    m_pool.stop();
    m_pool.join();
}

asio::any_io_executor Runtime::executor() noexcept {
    // Relaxed order is enough, as only the count itself is shared: with 4 contexts, counts 6 and 7
    // pick contexts 2 and 3.
    unsigned i = m_next.fetch_add(1, std::memory_order_relaxed) % m_contexts.size();
    return m_contexts[i]->get_executor();
}

void Runtime::spawn(asio::awaitable<void> task) {
    spawn(executor(), std::move(task));
}

void Runtime::spawn(asio::any_io_executor ex, asio::awaitable<void> task) {
    asio::co_spawn(std::move(ex), std::move(task), [](std::exception_ptr e) {
        if (e)
            detail::log_task_exception(e);
    });
}

unsigned default_worker_count() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 for unknown, which becomes 2; 1 also gives 2, 6 stays 6
    // and 32 gives 8.
    return std::clamp(n == 0 ? 2u : n, 2u, 8u);
}

Runtime& runtime() {
    // Created on the first call, safely even from several threads, and destroyed at program exit,
    // where the destructor joins the workers.
    static Runtime instance(default_worker_count(), k_blocking_threads);
    return instance;
}

} // namespace zelvora_lab::rt
