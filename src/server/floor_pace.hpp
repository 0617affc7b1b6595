#pragma once
// The pace that a transfer with a client must keep: a request body arriving, or a reply being
// taken in. Its bytes must come at the floor rate on average once its first moments are over,
// counting only the time spent waiting on the client; a pause is no fault while the average
// holds. At the connection cap, a transfer that falls behind, or makes no progress for the stall
// allowance, may be closed to make room for another client (eviction.hpp). Without pressure no
// floor applies: a body or a reply is cut only once it has made no progress for a long time, so
// a slow sender or reader alone moves every byte.
//
// Threads: a plain value, used by one connection on its own executor.
#include <chrono>
#include <cstdint>

namespace zelvora_lab::static_server {

/// Bytes per second that a transfer must keep up on average, counting only the time spent
/// waiting on the client. Loopback clients send and read far faster; a trickled body, or a reply
/// that the client does not read, holds no connection slot at the cap.
inline constexpr double k_floor_rate = 64.0 * 1024;
/// How far behind the floor rate a transfer may fall before it may be closed to make room.
/// Short, because a client kept out at the cap waits for it to run out.
inline constexpr std::chrono::milliseconds k_slow_grace{500};
/// How long a transfer may make no progress, however far ahead of the floor rate it is, before
/// it may be closed to make room: a client that works on one piece before it takes the next
/// pauses for seconds, and tens of seconds between two reads are common.
inline constexpr std::chrono::seconds k_stall_allowance{30};
/// A transfer that makes no progress for this long is cut, however few clients are connected:
/// a body is answered 400 "body read: timeout", a reply's connection is reset.
inline constexpr std::chrono::seconds k_stall_cut{60};

struct FloorPace {
    using clock = std::chrono::steady_clock;

    /// Bytes moved so far.
    std::uint64_t bytes = 0;
    /// Time spent waiting on the client so far.
    clock::duration waited{};

    /// The waiting that the bytes so far have earned at the floor rate.
    clock::duration earned() const {
        return std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / k_floor_rate));
    }
    /// The moment from which the transfer is behind the floor rate, when it waits on the client
    /// from `now` on.
    clock::time_point behind_from(clock::time_point now) const { return now + earned() - waited; }
};

} // namespace zelvora_lab::static_server
