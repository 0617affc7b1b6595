#pragma once
// The one timer of a connection, for whatever the connection waits on next: its next request
// (the idle limit), a piece of its request body (the cut of a body that makes no progress) or
// room for its reply (the pace's next look). A connection waits on one thing at a time, so one
// timer serves all of them: each wait only sets the deadline and what to do at it, and the
// timer, armed for an earlier wait, sleeps on to the later deadline when it fires before it. So
// a request arms and cancels no timer of its own (on a worker whose only connection it is, that
// is a system call each time).
//
// Threads: on the connection's executor only.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace zelvora_lab::static_server {

class Deadline {
public:
    using clock = std::chrono::steady_clock;

    explicit Deadline(const boost::asio::any_io_executor& executor);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    /// Runs `expire` on the executor once `at` has come, unless `set` or `clear` comes first.
    void set(clock::time_point at, std::function<void()> expire);
    /// Drops the deadline: nothing runs.
    void clear();

private:
    struct State {
        explicit State(const boost::asio::any_io_executor& ex) : timer(ex) {}
        boost::asio::steady_timer timer;
        clock::time_point at;
        std::function<void()> expire; // empty: no deadline
        bool armed = false;
        std::uint64_t generation = 0; // tells a superseded timer wait from the current one
    };
    static void arm(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
};

} // namespace zelvora_lab::static_server
