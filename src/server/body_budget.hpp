#pragma once
// The bytes of request bodies held in memory at once, across every connection and route, with
// what the handlers build from them (a parsed JSON document) counted on the body's share. A
// body is admitted only while the total stays within the budget (or when it is the only one
// held, so a large upload alone always gets through); past it the request gets 503 and the
// client may retry. What a handler builds from a body must fit beside it even when it is alone:
// a body whose parse could never fit gets a final 413 instead. A body sent as JSON is admitted
// with what its parse may take, before a byte of it is read, so a client that must retry is
// told so at once and sends its body again only once it can land.
//
// The process's memory follows what is held: large blocks (bodies and their copies) are mapped
// apart from the heap and go back as they are freed, and the heaps give back what parsed
// documents took whenever enough has come and gone.
//
// A reserve within the budget is kept for small bodies (those of routes with the default cap:
// store values, crash-recovery snapshots and state mirrors, usually a few kilobytes up to a few
// hundred): large uploads together never take it, and one large upload held alone still lets
// small bodies use it. So saves always find room while an export or a file upload is in
// memory, and memory stays bounded by one large body plus the reserve.
//
// Threads: any thread; the shares are counted under one short lock.
#include <cstdint>
#include <utility>

namespace zelvora_lab::static_server {

/// Bytes of request bodies the server holds in memory at once.
inline constexpr std::uint64_t k_body_budget = 256ull * 1024 * 1024;
/// The share of the budget kept for small bodies: a quarter of it (64 MiB of the default).
inline constexpr std::uint64_t k_body_reserve_divisor = 4;

/// A share of the budget, given back when it is destroyed.
class BodyLease {
public:
    BodyLease() = default;
    BodyLease(BodyLease&& o) noexcept : m_bytes(std::exchange(o.m_bytes, 0)), m_small(o.m_small) {}
    BodyLease& operator=(BodyLease&&) = delete;
    ~BodyLease();

    /// Marks the share as a small body's, which may use the reserve; call before it grows.
    void set_small(bool small) {
        if (m_bytes == 0)
            m_small = small;
    }
    /// Grows the share to `total` bytes; false, with the share unchanged, when the budget has
    /// no room for it. With `alone_passes`, a share that is the only one held always grows.
    bool grow_to(std::uint64_t total, bool alone_passes = true);
    /// The largest share this one could grow to without `alone_passes`, with nothing else held:
    /// the whole budget for a small body's, the budget less the reserve for a large one's.
    std::uint64_t room_alone() const;
    std::uint64_t bytes() const { return m_bytes; }

private:
    std::uint64_t m_bytes = 0;
    bool m_small = false;
};

/// Has blocks of a megabyte and more mapped apart from the heap for the rest of the process, so
/// that freeing one gives its memory back at once. (Left to itself the allocator raises that size
/// to the largest block freed so far, and bodies long gone stay in its heaps.) Called at start.
void map_large_blocks();

/// Replaces the budget (tests and benchmarks lower it); the reserve is its quarter.
void set_body_budget(std::uint64_t bytes);
/// Bytes of request bodies held now.
std::uint64_t body_bytes_held();

} // namespace zelvora_lab::static_server
