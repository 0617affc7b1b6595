#pragma once
// A warning for a fault that may repeat per request: written at most once every few seconds,
// with the number of occurrences since the last one written, so it cannot flood the log.
//
// Threads: `hit` may be called from any thread at once; it takes no lock. Each record names the
// place that declared the warning as its origin.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace zelvora_lab::log_init {

class RateLimitedWarning {
public:
    /// Records go to `target` as "{text}{detail} ({n} times)".
    RateLimitedWarning(std::string_view target, std::string text,
                       std::source_location where = std::source_location::current());
    RateLimitedWarning(const RateLimitedWarning&) = delete;
    RateLimitedWarning& operator=(const RateLimitedWarning&) = delete;

    /// Counts one occurrence and writes the warning when none was written in the last
    /// `k_warn_every`.
    void hit(std::string_view detail = {});

    static constexpr std::chrono::seconds k_warn_every{10};

private:
    std::string m_target;
    std::string m_text;
    std::source_location m_where;
    std::atomic<std::chrono::steady_clock::rep> m_last{0};
    std::atomic<std::uint64_t> m_count{0};
};

} // namespace zelvora_lab::log_init
