#pragma once
// A write that is tried again and again (the discovery record every second, a store value at
// every save) and may fail the same way each time: its failure is logged once, then again only
// when the reason changes, and once more, at info level, when an attempt succeeds again. So a
// folder that cannot be written leaves one line, not one a second.
//
// Threads: any thread; the calls of one log are serialised by its own lock.
#include <cstdint>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "log/log_init.hpp"

namespace zelvora_lab::log_init {

class FailureLog {
public:
    /// Records go to `target`.
    explicit FailureLog(std::string_view target) : m_target(target) {}
    FailureLog(const FailureLog&) = delete;
    FailureLog& operator=(const FailureLog&) = delete;

    /// A failed attempt: writes `message` at `level` unless the attempt before failed for the
    /// same `reason` too. Answers whether it wrote.
    bool failed(Level level, std::string_view reason, std::string_view message,
                std::source_location where = std::source_location::current());

    /// A successful attempt: after a failure, writes "{message} (after {n} failed attempts)" at
    /// info level. Answers whether it wrote.
    bool succeeded(std::string_view message,
                   std::source_location where = std::source_location::current());

    /// Forgets the failure: the next one is written whatever its reason.
    void reset();

private:
    std::string m_target;
    std::mutex m_mutex;
    std::optional<std::string> m_reason; // of the failure written last, while it lasts
    std::uint64_t m_failures = 0;        // attempts failed since the last success
};

} // namespace zelvora_lab::log_init
