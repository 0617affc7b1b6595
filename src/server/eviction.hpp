#pragma once
// Which connections make room when the page server is at its connection cap: a rule over one
// look at the connections, apart from the table's lock and marks, so that it reads, and is
// tested, as a table of cases.
//
// At the cap, these go, all in one pass: every connection that has waited for a request past
// the wait grace (one that has not sent a byte yet only past `silent_factor` graces: on a busy
// machine a client's first bytes can come a while after its connection), every one dropping
// what a refused request still sends, and every transfer (a body arriving, a reply being taken
// in) that keeps no pace: it has fallen the slow grace behind the floor rate on average, or has
// made no progress for the stall allowance. A pause is no fault while the transfer's average
// holds: a client that reads a burst, works on it and reads the next keeps its connection. The
// connections that showed no token, or were refused, go before an authorised request under way:
// those go only when none of the others may. When none may go at all, the connection that has
// waited longest for a request goes alone, if it has spoken or is past the grace.
//
// Threads: pure functions of their arguments.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace zelvora_lab::static_server {

/// What a connection is doing when the table looks at it.
enum class Activity : unsigned char {
    waiting,  ///< no request under way: idle, or its request head still arriving
    handling, ///< a handler works on its request (a panel, a file, between body pieces)
    body,     ///< its request body is being read: waiting on the client
    reply,    ///< its reply is being written
    refused,  ///< dropping what the client still sends after a closing reply
};

/// One connection as the table sees it at one moment; every time is counted back from then.
struct ConnectionView {
    Activity activity = Activity::waiting;
    /// The request under way showed a valid API token and passed the gate.
    bool authorised = false;
    /// Any byte of a request has arrived on the connection.
    bool spoke = false;
    /// Waiting: how long it has waited for its request.
    std::chrono::steady_clock::duration waited{};
    /// A transfer: how long it has made no progress.
    std::chrono::steady_clock::duration stalled{};
    /// A transfer: how far it is behind the floor rate on average (negative: ahead); none until
    /// it has had to wait on the client.
    std::optional<std::chrono::steady_clock::duration> behind;
};

struct EvictionRule {
    std::chrono::steady_clock::duration wait_grace;
    int silent_factor;
    std::chrono::steady_clock::duration slow_grace;
    std::chrono::steady_clock::duration stall_allowance;
};

/// True when a transfer (a body or a reply) keeps no pace under `rule`.
bool keeps_no_pace(const ConnectionView& connection, const EvictionRule& rule);

/// The connections (indices into `connections`, ascending) that go to make room for one client.
/// Empty when none may go.
std::vector<std::size_t> choose_evictions(std::span<const ConnectionView> connections,
                                          const EvictionRule& rule);

} // namespace zelvora_lab::static_server
