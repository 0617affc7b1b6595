#include "server/body_budget.hpp"

#include <malloc.h>

namespace zelvora_lab::static_server {

namespace {
std::atomic<std::uint64_t> g_limit{k_body_budget};
std::atomic<std::uint64_t> g_held{0};
// Bytes given back since memory was last returned to the system.
std::atomic<std::uint64_t> g_freed_since_trim{0};
// Returning memory costs a walk over the heap: worth it only after this much has come and gone.
constexpr std::uint64_t k_trim_after = 16ull * 1024 * 1024;
} // namespace

bool BodyLease::grow_to(std::uint64_t total) {
    if (total <= m_bytes)
        return true;
    const std::uint64_t more = total - m_bytes;
    std::uint64_t held = g_held.load(std::memory_order_relaxed);
    for (;;) {
        // Nothing else held: one body of any size the route allows may come in.
        bool fits = held == m_bytes || held + more <= g_limit.load(std::memory_order_relaxed);
        if (!fits)
            return false;
        if (g_held.compare_exchange_weak(held, held + more, std::memory_order_relaxed))
            break;
    }
    m_bytes = total;
    return true;
}

BodyLease::~BodyLease() {
    if (m_bytes == 0)
        return;
    std::uint64_t freed =
        g_freed_since_trim.fetch_add(m_bytes, std::memory_order_relaxed) + m_bytes;
    if (g_held.fetch_sub(m_bytes, std::memory_order_relaxed) == m_bytes && freed >= k_trim_after) {
        // The last body is gone: hand the memory of the large ones back.
        g_freed_since_trim.store(0, std::memory_order_relaxed);
        ::malloc_trim(0);
    }
}

void set_body_budget(std::uint64_t bytes) {
    g_limit.store(bytes, std::memory_order_relaxed);
}

std::uint64_t body_bytes_held() {
    return g_held.load(std::memory_order_relaxed);
}

} // namespace zelvora_lab::static_server
