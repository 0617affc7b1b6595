#include "server/body_budget.hpp"

#include <malloc.h>
#include <mutex>

namespace zelvora_lab::static_server {

namespace {
struct Budget {
    std::mutex mutex;
    std::uint64_t limit = k_body_budget;
    std::uint64_t held = 0;  // every share
    std::uint64_t small = 0; // the shares of small bodies, within `held`
    // Bytes given back since memory was last returned to the system.
    std::uint64_t freed_since_trim = 0;
};

Budget& budget() {
    static auto* b = new Budget();
    return *b;
}

// Returning memory costs a walk over the heap: worth it only after this much has come and gone.
constexpr std::uint64_t k_trim_after = 16ull * 1024 * 1024;
// Blocks at least this large are mapped apart from the heap, so they go back when freed.
constexpr int k_mapped_block = 1024 * 1024;
} // namespace

bool BodyLease::grow_to(std::uint64_t total, bool alone_passes) {
    if (total <= m_bytes)
        return true;
    const std::uint64_t more = total - m_bytes;
    Budget& b = budget();
    std::lock_guard lock(b.mutex);
    const std::uint64_t reserve = b.limit / k_body_reserve_divisor;
    const std::uint64_t large = b.held - b.small;
    bool fits = b.held + more <= b.limit;
    if (alone_passes && b.held == m_bytes) {
        // Nothing else held: one body of any size the route allows may come in.
        fits = true;
    } else if (m_small) {
        // The reserve is the small bodies' own, whatever the large ones hold.
        fits = fits || b.small + more <= reserve;
    } else {
        // Large bodies together leave the reserve alone; one held alone among them may grow
        // past the budget as long as the small ones keep within the reserve.
        fits = (fits && large + more + reserve <= b.limit) ||
               (alone_passes && large == m_bytes && b.small <= reserve);
    }
    if (!fits)
        return false;
    b.held += more;
    if (m_small)
        b.small += more;
    m_bytes = total;
    return true;
}

std::uint64_t BodyLease::room_alone() const {
    Budget& b = budget();
    std::lock_guard lock(b.mutex);
    return m_small ? b.limit : b.limit - b.limit / k_body_reserve_divisor;
}

BodyLease::~BodyLease() {
    if (m_bytes == 0)
        return;
    Budget& b = budget();
    bool trim = false;
    {
        std::lock_guard lock(b.mutex);
        b.held -= m_bytes;
        if (m_small)
            b.small -= m_bytes;
        b.freed_since_trim += m_bytes;
        if (b.freed_since_trim >= k_trim_after) {
            b.freed_since_trim = 0;
            trim = true;
        }
    }
    // The body and what was built from it are freed by now. Under bodies that keep coming (and
    // come back after a 503) the budget is seldom empty, so the memory goes back whenever enough
    // has come and gone, from every arena: otherwise each worker thread's heap keeps the most it
    // ever held, and together they hold far more than the budget.
    if (trim)
        ::malloc_trim(0);
}

void map_large_blocks() {
    ::mallopt(M_MMAP_THRESHOLD, k_mapped_block);
}

void set_body_budget(std::uint64_t bytes) {
    std::lock_guard lock(budget().mutex);
    budget().limit = bytes;
}

std::uint64_t body_bytes_held() {
    std::lock_guard lock(budget().mutex);
    return budget().held;
}

} // namespace zelvora_lab::static_server
