/*
 * Thins out repeated failure records by comparing each reason with the stored one, which a success
 * clears. State changes happen under the lock, while the record itself is written after the lock
 * is released, so slow output does not hold up other callers.
 */
#include "log/failure_log.hpp"

#include <fmt/format.h>

namespace zelvora_lab::log_init {

namespace {

PlainOrigin origin_of(std::string_view target, const std::source_location& where) {
    return PlainOrigin{target, std::string_view(where.file_name()),
                       static_cast<std::uint32_t>(where.line())};
}

} // namespace

bool FailureLog::failed(Level level, std::string_view reason, std::string_view message,
                        std::source_location where) {
    {
        std::lock_guard lock(m_mutex);
        // Counted before the duplicate test, so suppressed attempts are in the total too: failures
        // for reasons A, A, B write two records, and the next success reports 3.
        ++m_failures;
        if (m_reason && *m_reason == reason)
            return false;
        m_reason = std::string(reason);
    }
    plain_from(level, m_target, message, origin_of(m_target, where));
    return true;
}

bool FailureLog::succeeded(std::string_view message, std::source_location where) {
    std::uint64_t failures = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_reason) {
            m_failures = 0;
            return false;
        }
        failures = m_failures;
        m_reason.reset();
        m_failures = 0;
    }
    plain_from(
        Level::info, m_target,
        fmt::format("{} (after {} failed attempt{})", message, failures, failures == 1 ? "" : "s"),
        origin_of(m_target, where));
    return true;
}

void FailureLog::reset() {
    std::lock_guard lock(m_mutex);
    m_reason.reset();
    m_failures = 0;
}

} // namespace zelvora_lab::log_init
