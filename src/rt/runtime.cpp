#include "rt/runtime.hpp"

#include <algorithm>

#include "log_init.hpp"

namespace zelvora_lab::rt {

namespace detail {
void log_task_exception(std::exception_ptr e) {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        what = ex.what();
    } catch (...) {
    }
    log_init::plain(log_init::Level::error, "zelvora_lab::rt", "rt: task failed: " + what);
}
} // namespace detail

Runtime::Runtime(unsigned workers, unsigned blocking)
    : m_io(static_cast<int>(std::max(1u, workers))), m_keep_running(m_io.get_executor()),
      m_pool(std::max(1u, blocking)) {
    m_workers.reserve(std::max(1u, workers));
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
        m_workers.emplace_back([this] {
            for (;;) {
                try {
                    m_io.run();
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
    m_keep_running.reset();
    m_io.stop();
    for (auto& t : m_workers)
        t.join();
    m_pool.stop();
    m_pool.join();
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
    return std::clamp(n == 0 ? 2u : n, 2u, 8u);
}

Runtime& runtime() {
    static Runtime instance(default_worker_count(), k_blocking_threads);
    return instance;
}

} // namespace zelvora_lab::rt
