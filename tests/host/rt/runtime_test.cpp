// The async runtime: blocking jobs leave the worker threads and their results come back to the
// awaiting coroutine; failures become errors, not crashes; a wait on a callback holds no thread.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <thread>

#include "rt/runtime.hpp"

using namespace zelvora_lab;
namespace asio = boost::asio;

TEST(Runtime, BlockingJobsRunOffTheWorkersAndResumeOnThem) {
    rt::Runtime runtime(2, 2);
    std::promise<std::tuple<bool, bool, int, std::string, std::string>> done;
    // The coroutine reads its captures through the closure, so the closure must outlive it: a
    // named lambda, not a temporary that dies at the end of the spawn statement.
    auto task = [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        bool job_on_worker = true;
        auto value = co_await runtime.spawn_blocking([&] {
            job_on_worker = runtime.io().get_executor().running_in_this_thread();
            return 42;
        });
        bool back_on_worker =
            ex.target<asio::io_context::executor_type>()->running_in_this_thread();
        auto thrown =
            co_await runtime.spawn_blocking([]() -> int { throw std::runtime_error("x"); });
        auto flattened = co_await runtime.spawn_blocking(
            []() -> Result<std::string> { return fail("read x: denied"); });
        done.set_value(
            {job_on_worker, back_on_worker, value.value(), thrown.error(), flattened.error()});
    };
    runtime.spawn(task());
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto [job_on_worker, back_on_worker, value, thrown, flattened] = f.get();
    EXPECT_FALSE(job_on_worker);
    EXPECT_TRUE(back_on_worker);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(thrown, "background task failed");
    EXPECT_EQ(flattened, "read x: denied");
}

TEST(Runtime, AThrowingTaskDoesNotStopTheWorkers) {
    rt::Runtime runtime(1, 1);
    runtime.spawn([]() -> asio::awaitable<void> {
        throw std::runtime_error("task fault");
        co_return;
    }());
    runtime.post([] { throw std::runtime_error("handler fault"); });
    std::promise<void> later;
    runtime.post([&] { later.set_value(); });
    EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// A wait on a callback holds no thread: a runtime with one worker and one blocking thread keeps
// serving while it waits; the callback's first call from another thread resumes the coroutine
// on its own worker, and a cancelled wait undoes what it started and yields the fallback.
TEST(Runtime, AwaitCallbackResumesOnItsWorkerAndUndoesWhenCancelled) {
    using namespace asio::experimental::awaitable_operators;
    rt::Runtime runtime(1, 1);
    std::function<void(int)> answer;
    std::promise<void> started;
    std::atomic<int> undone{0};
    auto start = [&](std::function<void(int)> fn) -> std::function<void()> {
        answer = std::move(fn);
        started.set_value();
        return [&] { ++undone; };
    };
    std::promise<std::tuple<int, bool, int, int>> done;
    auto task = [&]() -> asio::awaitable<void> {
        int value = co_await rt::await_callback<int>(start, -1);
        bool on_worker = runtime.io().get_executor().running_in_this_thread();
        // The other side finishes first: the wait is cancelled.
        asio::steady_timer soon(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        auto never = [](std::function<void(int)>) -> std::function<void()> { return nullptr; };
        auto raced =
            co_await (rt::await_callback<int>(never, -1) || soon.async_wait(asio::use_awaitable));
        auto undo_counted = [&](std::function<void(int)>) -> std::function<void()> {
            return [&] { ++undone; };
        };
        asio::steady_timer later(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        auto cancelled = co_await (rt::await_callback<int>(undo_counted, -1) ||
                                   later.async_wait(asio::use_awaitable));
        done.set_value({value, on_worker, static_cast<int>(raced.index()),
                        static_cast<int>(cancelled.index())});
    };
    runtime.spawn(task());
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::promise<void> served;
    runtime.post([&] { served.set_value(); });
    EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the worker is free while the coroutine waits";
    std::thread([&] {
        answer(7);
        answer(8); // only the first call counts
    }).join();
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [value, on_worker, raced, cancelled] = f.get();
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(on_worker);
    EXPECT_EQ(raced, 1);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(undone.load(), 1) << "only the cancelled wait is undone";
}
