#include "server/http_date.hpp"

#include <cstdio>
#include <ctime>

namespace zelvora_lab::static_server {

// Written by hand: strftime's day and month names follow the process locale, which the GUI
// toolkit changes.
std::string_view http_date() {
    thread_local std::time_t cached_at = -1;
    thread_local char text[32];
    std::time_t now = std::time(nullptr);
    if (now != cached_at) {
        static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::tm tm{};
        ::gmtime_r(&now, &tm);
        std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                      tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
        cached_at = now;
    }
    return text;
}

} // namespace zelvora_lab::static_server
