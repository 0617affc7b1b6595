#pragma once
// The pace that a transfer with a client must keep: a request body arriving, or a reply being
// taken in. Its bytes must come at the floor rate on average once its first moments are over,
// counting only the time spent waiting on the client. Behind that, its connection may be closed
// to make room for another client; a long grace behind, the transfer is cut.
//
// Threads: a plain value, used by one connection on its own executor.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace zelvora_lab::static_server {

/// Bytes per second that a transfer must keep up on average, counting only the time spent
/// waiting on the client. Loopback clients send and read far faster; a trickled body, or a reply
/// that the client does not read, holds no connection slot.
inline constexpr double k_floor_rate = 64.0 * 1024;
/// A transfer that falls behind the floor rate may be closed to make room once it has waited
/// this long in all. Short, because a client kept out at the cap waits for it to run out.
inline constexpr std::chrono::milliseconds k_slow_grace{500};
/// A transfer this far behind the floor rate is cut.
inline constexpr std::chrono::seconds k_cut_grace{10};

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
    /// How much longer the transfer may wait before it is `grace` behind: it is cut once this is
    /// zero or less.
    clock::duration cut_in(clock::duration grace) const { return grace + earned() - waited; }
    /// How much longer it may wait before it is behind the floor rate (and past the slow grace):
    /// zero once it is.
    clock::duration behind_in() const {
        return std::max(
            {clock::duration(k_slow_grace) - waited, earned() - waited, clock::duration::zero()});
    }
};

} // namespace zelvora_lab::static_server
