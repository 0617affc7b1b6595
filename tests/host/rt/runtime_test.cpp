// The async runtime: blocking jobs leave the worker threads and their results come back to the
// awaiting coroutine; failures become errors, not crashes.
#include <gtest/gtest.h>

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
