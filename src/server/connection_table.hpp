#pragma once
// The page server's table of open connections. A connection is counted the moment it is
// accepted, so the cap holds however fast clients connect. Each connection tells the table what
// it is doing (waiting for its next request, reading a body, writing a reply, ...) and how its
// transfer keeps pace; at the cap the table takes one look at them all and closes those that the
// eviction rule (eviction.hpp) picks, so idle or slowly served connections can never keep a new
// client out, however many come back at once, while a client that keeps pace keeps its own.
//
// Threads: `add`, `make_room` and the counters may be called from any thread (the table's lock
// guards its list). A connection's marks are atomics, written by its own task; its stream is
// touched only on its own executor: the task sets and clears `stream` there, and an eviction is
// posted there to close it.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "server/eviction.hpp"

namespace zelvora_lab::static_server {

/// A connection that has not sent a byte yet is closed with the others at the cap only once it
/// has waited this many times the wait grace (see eviction.hpp).
inline constexpr int k_silent_grace_factor = 4;

/// One open connection, shared by its task and the table.
struct Connection {
    using clock = std::chrono::steady_clock;

    explicit Connection(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}

    /// Marks the connection as waiting for a request from now on (kept if it waits already).
    void begin_wait();
    /// Marks a request as under way, its handler at work: the connection is not closed to make
    /// room while it is.
    void end_wait();
    /// What the request under way does now.
    void set_activity(Activity activity) { m_activity.store(activity, std::memory_order_relaxed); }
    /// Whether the request under way showed a valid token and passed the gate.
    void set_authorised(bool authorised) {
        m_authorised.store(authorised, std::memory_order_relaxed);
    }
    /// A transfer's pace: from `floor_at` on it is behind the floor rate, and it last made
    /// progress at `progress`. Set while it waits on the client.
    void set_pace(clock::time_point floor_at, clock::time_point progress);
    /// A transfer that has not had to wait on the client yet, made progress at `progress`.
    void start_transfer(Activity activity, clock::time_point progress);
    /// This connection as the eviction rule sees it at `now`.
    ConnectionView view(clock::time_point now) const;

    const boost::asio::any_io_executor executor;
    /// The task's stream while it lives; read and written only on `executor`.
    boost::beast::tcp_stream* stream = nullptr;
    /// Requests begun so far: an eviction picked before the latest one began does not apply.
    std::atomic<std::uint64_t> requests{0};
    /// True once any byte of a request has arrived.
    std::atomic<bool> spoke{false};
    /// True once the socket keeps at most k_unsent_limit unsent; only on `executor`.
    bool unsent_limited = false;
    /// True from the moment the table picks this connection to close until it is gone.
    std::atomic<bool> evicting{false};
    std::size_t slot = 0; // index in the table's list, guarded by the table's lock

private:
    std::atomic<Activity> m_activity{Activity::handling}; // until `begin_wait`
    std::atomic<bool> m_authorised{false};
    std::atomic<bool> m_paced{false};
    // Steady-clock ticks: since when it waits; when its transfer falls behind the floor rate;
    // when the transfer last made progress.
    std::atomic<std::int64_t> m_waiting_since{0};
    std::atomic<std::int64_t> m_floor_at{0};
    std::atomic<std::int64_t> m_progress{0};
};

class ConnectionTable {
public:
    /// Counts a just-accepted connection served on `ex`.
    std::shared_ptr<Connection> add(boost::asio::any_io_executor ex);
    /// Forgets a connection whose task ends; called on its executor.
    void remove(const std::shared_ptr<Connection>& connection);
    /// Closes, each on its executor, the connections that `rule` picks (eviction.hpp), unless a
    /// connection no longer qualifies by the time its close runs (a request began meanwhile, its
    /// transfer caught up). One closed while its reply is written is reset, so the reply is
    /// dropped, not left to the kernel. Returns how many were picked: 0 when none may go.
    int make_room(const EvictionRule& rule);

    /// Connections counted and not yet gone.
    int open() const { return m_open.load(std::memory_order_relaxed); }
    /// Connections picked for closing whose close has not run yet.
    int evicting() const { return m_evicting.load(std::memory_order_relaxed); }
    /// Connections waiting for a request now (idle, or with a head still arriving).
    int waiting();

private:
    /// Closes a picked connection, on its executor, unless it no longer may go.
    void close_picked(const std::shared_ptr<Connection>& victim, std::uint64_t served,
                      Activity picked_as, const EvictionRule& rule);
    void release_eviction(Connection& connection);

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Connection>> m_list;
    std::atomic<int> m_open{0};
    std::atomic<int> m_evicting{0};
};

/// The process-wide table of the page server's connections.
ConnectionTable& connections();

} // namespace zelvora_lab::static_server
