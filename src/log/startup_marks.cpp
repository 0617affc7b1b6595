#include "log/startup_marks.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "log/log_init.hpp"

namespace zelvora_lab::startup_marks {

namespace {

double clock_ms(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The process's start time in milliseconds after boot, read once; -1 when unreadable.
double start_after_boot_ms() {
    static const double start = [] {
        std::FILE* f = std::fopen("/proc/self/stat", "re");
        if (!f)
            return -1.0;
        char buf[1024];
        std::size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        auto ticks = start_ticks_of_stat(std::string_view(buf, n));
        long hz = sysconf(_SC_CLK_TCK);
        if (!ticks || hz <= 0)
            return -1.0;
        return static_cast<double>(*ticks) * 1e3 / static_cast<double>(hz);
    }();
    return start;
}

// Read while the binary's static objects are built, before main, so the first mark does not
// pay for it.
const double g_warm = start_after_boot_ms();

} // namespace

std::optional<std::uint64_t> start_ticks_of_stat(std::string_view stat) {
    // The command name (field 2) is in parentheses and may itself hold blanks and ')': the
    // fields after it start past the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    int field = 2;
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        auto end = rest.find(' ');
        std::string_view token = rest.substr(0, end);
        if (++field == 22) {
            std::uint64_t ticks = 0;
            auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), ticks);
            if (ec != std::errc() || ptr != token.data() + token.size())
                return std::nullopt;
            return ticks;
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

double since_process_start_ms() {
    double start = start_after_boot_ms();
    if (start < 0)
        return 0;
    // The kernel counts a process's start on the boot-time clock.
    return clock_ms(CLOCK_BOOTTIME) - start;
}

void mark(std::string_view step) {
    mark(step, since_process_start_ms());
}

void mark(std::string_view step, double ms) {
    (void)g_warm;
    log_init::debug("startup", "start-up step",
                    {{"step", step},
                     {"ms", static_cast<double>(static_cast<std::int64_t>(ms * 10)) / 10},
                     {"mono_ms", static_cast<std::int64_t>(clock_ms(CLOCK_MONOTONIC))}});
}

void mark_once(std::atomic_flag& done, std::string_view step) {
    // A plain read first: the flag is read on every request by every server thread, and a
    // read-modify-write each time would pull its cache line from core to core.
    if (done.test(std::memory_order_relaxed))
        return;
    if (!done.test_and_set())
        mark(step);
}

} // namespace zelvora_lab::startup_marks
