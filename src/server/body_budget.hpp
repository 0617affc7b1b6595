#pragma once
// The bytes of request bodies held in memory at once, across every connection and route. A body
// is admitted only while the total stays within the budget (or when it is the only one held, so
// a large upload alone always gets through); past it the request gets 503 and the client may
// retry. When the last body goes after large ones, freed memory is handed back to the system.
//
// Threads: any thread; lock-free.
#include <atomic>
#include <cstdint>
#include <utility>

namespace zelvora_lab::static_server {

/// Bytes of request bodies the server holds in memory at once.
inline constexpr std::uint64_t k_body_budget = 256ull * 1024 * 1024;

/// A share of the budget, given back when it is destroyed.
class BodyLease {
public:
    BodyLease() = default;
    BodyLease(BodyLease&& o) noexcept : m_bytes(std::exchange(o.m_bytes, 0)) {}
    BodyLease& operator=(BodyLease&&) = delete;
    ~BodyLease();

    /// Grows the share to `total` bytes; false, with the share unchanged, when the budget has
    /// no room for it.
    bool grow_to(std::uint64_t total);
    std::uint64_t bytes() const { return m_bytes; }

private:
    std::uint64_t m_bytes = 0;
};

/// Replaces the budget (tests and benchmarks lower it).
void set_body_budget(std::uint64_t bytes);
/// Bytes of request bodies held now.
std::uint64_t body_bytes_held();

} // namespace zelvora_lab::static_server
