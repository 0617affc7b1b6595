/*
 * Folds repeated hits into one counted warning, with two relaxed atomics, the last write time and
 * the pending count, deciding which caller writes.
 */
#include "log/rate_limited_warning.hpp"

#include <fmt/format.h>

#include "log/log_init.hpp"

namespace zelvora_lab::log_init {

RateLimitedWarning::RateLimitedWarning(std::string_view target, std::string text,
                                       std::source_location where)
    : m_target(target), m_text(std::move(text)), m_where(where) {}

void RateLimitedWarning::hit(std::string_view detail) {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = m_last.load(std::memory_order_relaxed);
    std::uint64_t count = m_count.fetch_add(1, std::memory_order_relaxed) + 1;
    // Zero means nothing was written yet, so the first hit passes.
    if (last != 0 && now - last < std::chrono::steady_clock::duration(k_warn_every).count())
        return;
    // Of threads that read the same m_last, one wins and writes.
    if (!m_last.compare_exchange_strong(last, now, std::memory_order_relaxed))
        return;
    // Subtracting, not zeroing, keeps hits added meanwhile: 9 counted, 7 reported leaves 2.
    m_count.fetch_sub(count, std::memory_order_relaxed);
    plain_from(Level::warn, m_target, fmt::format("{}{} ({} times)", m_text, detail, count),
               PlainOrigin{m_target, std::string_view(m_where.file_name()),
                           static_cast<std::uint32_t>(m_where.line())});
}

} // namespace zelvora_lab::log_init
