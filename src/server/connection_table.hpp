#pragma once
// The page server's table of open connections. A connection is counted the moment it is
// accepted, so the cap holds however fast clients connect. Each connection tells the table when
// it waits for its next request (idle, or with its request head still arriving) and when a
// request is under way; at the cap the server closes, in one pass, every connection that has
// waited past a grace and every request under way that may go (its body arrives slower than
// the floor rate, its refused body is being dropped, or its reply is not taken in), so idle or
// slowly served connections can never keep a new client out, however many come back at once.
//
// Threads: `add`, `make_room` and the counters may be called from any thread (the table's lock
// guards its list). A connection's stream is touched only on its own executor: the task sets and
// clears `stream` there, and an eviction is posted there to close it.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvora_lab::static_server {

/// A connection that has not sent a byte yet is closed with the others at the cap only once it
/// has waited this many times the wait grace: on a busy machine a client's first bytes can come
/// a while after its connection, and closing every silent one at once would hit such clients
/// too. The oldest silent one past the grace still goes alone when no other may.
inline constexpr int k_silent_grace_factor = 4;

/// One open connection, shared by its task and the table.
struct Connection {
    explicit Connection(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}

    /// Marks the connection as waiting for a request from now on (kept if it waits already).
    void begin_wait();
    /// Marks a request as under way: the connection is not closed to make room.
    void end_wait() {
        requests.fetch_add(1, std::memory_order_relaxed);
        waiting_since.store(0, std::memory_order_relaxed);
    }

    const boost::asio::any_io_executor executor;
    /// The task's stream while it lives; read and written only on `executor`.
    boost::beast::tcp_stream* stream = nullptr;
    /// Steady-clock time (ticks) since the connection waits for a request; 0 while one is served.
    std::atomic<std::int64_t> waiting_since{0};
    /// Requests begun so far: an eviction picked before the latest one began does not apply.
    std::atomic<std::uint64_t> requests{0};
    /// True once any byte of a request has arrived.
    std::atomic<bool> spoke{false};
    /// Steady-clock time (ticks) from which the connection may be closed to make room although a
    /// request is under way: it is dropping the body of a refused request, reading a body that
    /// arrives slower than the floor rate, or writing a reply that the client does not take in.
    /// 0 while none of these.
    std::atomic<std::int64_t> evictable_at{0};
    /// Marks the connection as evictable from `at` on, from now on, or no longer.
    void evictable_from(std::chrono::steady_clock::time_point at);
    void evictable_now();
    void not_evictable() { evictable_at.store(0, std::memory_order_relaxed); }
    /// True while a reply is written; read and written only on `executor`.
    bool writing_reply = false;
    /// True once the socket keeps at most k_unsent_limit unsent; only on `executor`.
    bool unsent_limited = false;
    /// True from the moment the table picks this connection to close until it is gone.
    std::atomic<bool> evicting{false};
    std::size_t slot = 0; // index in the table's list, guarded by the table's lock
};

class ConnectionTable {
public:
    /// Counts a just-accepted connection served on `ex`.
    std::shared_ptr<Connection> add(boost::asio::any_io_executor ex);
    /// Forgets a connection whose task ends; called on its executor.
    void remove(const std::shared_ptr<Connection>& connection);
    /// Picks connections to close, each on its executor: every one that is evictable although its
    /// request is under way, and every one that has waited for a request longer than `grace`
    /// (`k_silent_grace_factor` times that when it has not sent a byte yet); when there is none
    /// of these, the one that has waited longest, if it has spoken or is past `grace`. One closed
    /// while its reply is written is reset, so the reply is dropped, not left to the kernel.
    /// Returns how many were picked: 0 when none may go.
    int make_room(std::chrono::milliseconds grace);

    /// Connections counted and not yet gone.
    int open() const { return m_open.load(std::memory_order_relaxed); }
    /// Connections picked for closing whose close has not run yet.
    int evicting() const { return m_evicting.load(std::memory_order_relaxed); }
    /// Connections waiting for a request now (idle, or with a head still arriving).
    int waiting();

private:
    /// Closes a picked connection, on its executor, unless it no longer may go.
    void close_picked(const std::shared_ptr<Connection>& victim, std::uint64_t served,
                      bool under_way);
    void release_eviction(Connection& connection);

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Connection>> m_list;
    std::atomic<int> m_open{0};
    std::atomic<int> m_evicting{0};
};

/// The process-wide table of the page server's connections.
ConnectionTable& connections();

} // namespace zelvora_lab::static_server
