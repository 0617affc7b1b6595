/*
 * Writes log records as JSON objects, one per line, to a file descriptor, after filtering them by
 * level and target prefix. init or init_with installs one process-wide Logger; until then event
 * and plain drop what they are given. event filters and records under its module, while plain
 * filters on its target but records under the module "log", with target and origin as fields. Both
 * paths end in Logger::emit, which formats the whole line in memory before writing it. An
 * installed logger is not deleted here, so the pointer from global stays usable.
 */
#include "log/log_init.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "util/text.hpp"

namespace zelvora_lab::log_init {

namespace {

// One above the number for error, so as a minimum it is reached by no level and the directive
// silences its targets.
constexpr std::uint8_t k_off = 5;

// Lowers only the ASCII letters of the input, so the words compared with must be lower case:
// "WARN" gives 3. Whole words only: "warning" is no level, and Filter::parse then takes it as a
// target name.
std::optional<std::uint8_t> parse_level(std::string_view text) {
    auto eq = [&](std::string_view word) {
        if (text.size() != word.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i])
                return false;
        }
        return true;
    };
    if (eq("trace"))
        return 0;
    if (eq("debug"))
        return 1;
    if (eq("info"))
        return 2;
    if (eq("warn"))
        return 3;
    if (eq("error"))
        return 4;
    if (eq("off"))
        return k_off;
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty())
        return false;
    for (char c : t) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == ':' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Length of the longest valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    // The offsets passed to b and cont are absolute positions in s, while n counts the bytes left
    // from i. Each branch tests n first, and short-circuiting keeps the later reads inside the
    // text.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n = s.size() - i;
    auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
    if (c < 0x80)
        return 1;
    // Lead bytes C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin
    // at C2.
    if (c >= 0xC2 && c <= 0xDF)
        return (n >= 2 && cont(i + 1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2))
            return 0;
        if (c == 0xE0 && b(i + 1) < 0xA0)
            return 0; // overlong
        if (c == 0xED && b(i + 1) > 0x9F)
            return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3))
            return 0;
        // F0 with a second byte below 90 would be overlong, and F4 with one above 8F would pass
        // U+10FFFF, the last code point.
        if (c == 0xF0 && b(i + 1) < 0x90)
            return 0;
        if (c == 0xF4 && b(i + 1) > 0x8F)
            return 0;
        return 4;
    }
    return 0;
}

// Finite doubles, 64-bit integers and booleans become bare JSON values; the rest become strings.
// That includes NaN and the infinities, for which JSON has no number form, and the 128-bit
// integers.
void append_value_json(std::string& out, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                if (std::isfinite(v)) {
                    out += format_f64(v);
                } else {
                    append_json_string(out, format_f64(v));
                }
            } else if constexpr (std::is_same_v<T, std::int64_t> ||
                                 std::is_same_v<T, std::uint64_t>) {
                // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot
                // run out of room.
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, v);
                out.append(buf, r.ptr);
            } else if constexpr (std::is_same_v<T, int128>) {
                append_json_string(out, format_int128(v));
            } else if constexpr (std::is_same_v<T, uint128>) {
                append_json_string(out, format_uint128(v));
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
                append_json_string(out, v);
            } else if constexpr (std::is_same_v<T, ByteString>) {
                append_json_string(out, format_bytes(v.bytes));
            } else {
                append_json_string(out, v.text);
            }
        },
        value);
}

// Mirrors append_value_json without quotes or escapes, because the message is escaped later, when
// format_event writes it. A new alternative in Value needs checking in both.
std::string value_text(const Value& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                return format_f64(v);
            } else if constexpr (std::is_same_v<T, std::int64_t> ||
                                 std::is_same_v<T, std::uint64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, int128>) {
                return format_int128(v);
            } else if constexpr (std::is_same_v<T, uint128>) {
                return format_uint128(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, ByteString>) {
                return format_bytes(v.bytes);
            } else {
                return v.text;
            }
        },
        value);
}

void write_all(int fd, const std::string& line) {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // a line that cannot be written is lost
        }
        // write may take only part of the line, so the loop goes on from the first byte not yet
        // written.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Changes once, from null to the installed logger, by the compare-exchange in init_with.
std::atomic<Logger*> g_logger{nullptr};

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::trace:
        return "trace";
    case Level::debug:
        return "debug";
    case Level::info:
        return "info";
    case Level::warn:
        return "warn";
    case Level::error:
        return "error";
    }
    // Reached only by a value outside the enumerators.
    return "info";
}

// Takes the shortest digits that read back as the same double, splits them into digits and
// exponent, and lays them out again. Zero and magnitudes from 1e-5 up to but not including 1e16
// are written in full with a decimal point, others with an exponent: 1e16 stays "1e16" and 1.5e-7
// stays "1.5e-7".
std::string format_f64(double v) {
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    bool negative = !sci.empty() && sci.front() == '-';
    if (negative)
        sci.remove_prefix(1);
    auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos)) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    // from_chars accepts a minus sign but no plus sign, so a plus is stepped over first.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    // At least one digit is kept, so zero still has its "0" and comes out as "0.0".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = negative ? "-" : "";
    double a = std::fabs(v);
    if (a == 0.0 || (a >= 1e-5 && a < 1e16)) {
        if (exponent >= 0) {
            std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
            // The digits end before the decimal point and are padded: 1500 has digits "15" and
            // exponent 3, so int_len is 4 and two zeros follow, giving "1500.0". With 12.5 the
            // digits "125" exceed int_len 2 and are split instead.
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        } else {
            out += "0.";
            // For 0.00025 the digits are "25" and the exponent is -4, so three zeros go between
            // the point and the digits.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(exponent);
    }
    return out;
}

std::string format_uint128(uint128 v) {
    // The loop below would produce no digit at all for 0.
    if (v == 0)
        return "0";
    std::string s;
    while (v > 0) {
        s += static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    // Digits were collected lowest first, 42 as "24", so they are read backwards.
    return {s.rbegin(), s.rend()};
}

std::string format_int128(int128 v) {
    if (v >= 0)
        return format_uint128(static_cast<uint128>(v));
    // two's complement magnitude, safe for the most negative value
    return "-" + format_uint128(static_cast<uint128>(0) - static_cast<uint128>(v));
}

// Two lower-case hex digits per byte, separated by blanks: bytes 10 and 255 give "[0a ff]", and no
// bytes give "[]".
std::string format_bytes(std::span<const std::uint8_t> bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string s = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            s += ' ';
        s += hex[bytes[i] >> 4];
        s += hex[bytes[i] & 15];
    }
    s += ']';
    return s;
}

// Appends text as a quoted JSON string that is valid UTF-8 whatever bytes come in. Valid
// multi-byte sequences are copied unescaped.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t n = utf8_sequence(text, i);
            if (n == 0) {
                // U+FFFD in UTF-8. Only one input byte is skipped, so each invalid byte gets its
                // own replacement and a valid sequence right after it survives.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

std::string utc_timestamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    char buf[96];
    // tm_year counts from 1900 and tm_mon from 0. Nanoseconds are cut rather than rounded to
    // milliseconds, so 999999999 gives .999 and cannot spill over into a fourth digit.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long>(ts.tv_nsec / 1000000));
    return buf;
}

// Sorts one field into the message or the field set. The message is kept as plain text, other
// values as finished JSON. When a name comes twice the later value replaces the earlier one, so no
// key is written twice.
void FieldCollector::record(std::string_view name, const Value& value) {
    if (name == "message") {
        m_message = value_text(value);
        return;
    }
    std::string json;
    append_value_json(json, value);
    auto it = m_fields.find(name);
    if (it != m_fields.end()) {
        it->second = std::move(json);
    } else {
        m_fields.emplace(std::string(name), std::move(json));
    }
}

// Appends one finished line to out without clearing it; emit passes an empty buffer. Fields are
// collected first, so that duplicates are settled before any output.
Result<void> ZelvJson::format_event(const Record& record, std::string& out) {
    FieldCollector collector;
    for (const Field& f : record.fields)
        collector.record(f.name, f.value);

    std::string module;
    module.reserve(record.target.size());
    for (std::size_t i = 0; i < record.target.size();) {
        // Turns "a::b" into "a.b"; a single colon is copied as it is.
        if (record.target.compare(i, 2, "::") == 0) {
            module += '.';
            i += 2;
        } else {
            module += record.target[i++];
        }
    }

    // keys in sorted order: fields, level, module, msg, side, ts
    out += "{\"fields\":{";
    bool first = true;
    for (const auto& [name, json] : collector.fields()) {
        if (!first)
            out += ',';
        first = false;
        append_json_string(out, name);
        out += ':';
        out += json;
    }
    out += "},\"level\":";
    append_json_string(out, level_name(record.level));
    out += ",\"module\":";
    append_json_string(out, module);
    out += ",\"msg\":";
    // A record without a message field still gets a msg key, with an empty string.
    append_json_string(out, collector.message().value_or(std::string()));
    out += ",\"side\":";
    append_json_string(out, k_host_side);
    out += ",\"ts\":";
    append_json_string(out, utc_timestamp());
    out += "}\n";
    return {};
}

// Reads comma-separated entries of the form level, target or target=level. Blank entries are
// skipped, so a trailing comma does no harm, but one bad entry refuses the whole text. A text with
// no entries gives a filter without directives, which passes errors only.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = std::min(text.find(',', start), text.size());
        std::string_view entry = util::trim_ascii_blanks(text.substr(start, comma - start));
        if (!entry.empty()) {
            auto eq = entry.find('=');
            if (eq == std::string_view::npos) {
                // a bare level, or a bare target that admits everything for it
                if (auto lvl = parse_level(entry)) {
                    // The empty prefix matches every target and, being the shortest, sorts last,
                    // so it acts as the default.
                    f.m_directives.push_back({"", *lvl});
                } else if (valid_target(entry)) {
                    f.m_directives.push_back({std::string(entry), 0});
                } else {
                    return std::nullopt;
                }
            } else {
                std::string_view target = util::trim_ascii_blanks(entry.substr(0, eq));
                auto lvl = parse_level(util::trim_ascii_blanks(entry.substr(eq + 1)));
                if (!lvl || !valid_target(target))
                    return std::nullopt;
                f.m_directives.push_back({std::string(target), *lvl});
            }
        }
        if (comma >= text.size())
            break;
        start = comma + 1;
    }
    // longest prefix first; among equals the later entry wins (stable sort keeps order, so
    // reverse first)
    std::reverse(f.m_directives.begin(), f.m_directives.end());
    // After "info,a=warn,a::b=debug" the order is a::b, a, then the empty prefix, which lets
    // enabled stop at its first match.
    std::stable_sort(
        f.m_directives.begin(), f.m_directives.end(),
        [](const Directive& a, const Directive& b) { return a.prefix.size() > b.prefix.size(); });
    return f;
}

// The first matching directive decides, even when it refuses: under "info,audio=warn" an info
// record from audio.spectrum is dropped. The match is on characters, not on path parts, so "audio"
// covers "audiox" as well.
bool Filter::enabled(Level level, std::string_view target) const {
    for (const Directive& d : m_directives) {
        if (target.substr(0, d.prefix.size()) == d.prefix) {
            return static_cast<std::uint8_t>(level) >= d.min;
        }
    }
    return level == Level::error;
}

std::optional<Level> Filter::most_verbose() const {
    // Starts at error because enabled passes errors for targets that no directive matches.
    std::uint8_t best = static_cast<std::uint8_t>(Level::error);
    for (const Directive& d : m_directives)
        best = std::min(best, d.min);
    if (best >= k_off)
        return std::nullopt;
    return static_cast<Level>(best);
}

Logger::Logger(Filter filter, int fd) : m_filter(std::move(filter)), m_fd(fd) {
    // Reads m_filter, since the parameter has already been moved from.
    auto v = m_filter.most_verbose();
    m_plain_cap = v ? static_cast<std::uint8_t>(*v) : k_off;
}

bool Logger::event_enabled(Level level, std::string_view module) const {
    return m_filter.enabled(level, module);
}

bool Logger::plain_enabled(Level level, std::string_view target) const {
    // A shortcut that changes no outcome: a level below the lowest minimum would be refused by
    // every directive, so the scan can be skipped.
    if (static_cast<std::uint8_t>(level) < m_plain_cap)
        return false;
    return m_filter.enabled(level, target);
}

void Logger::emit(const Record& record) const {
    // one buffer per thread, reused; a record logged while formatting (re-entry) gets its own
    thread_local std::string buffer;
    thread_local bool busy = false;
    if (busy) {
        std::string fresh;
        if (ZelvJson::format_event(record, fresh))
            write_all(m_fd, fresh);
        return;
    }
    busy = true;
    buffer.clear();
    if (ZelvJson::format_event(record, buffer))
        write_all(m_fd, buffer);
    busy = false;
}

void Logger::write_event(const Record& record) const {
    // event has already asked this to save building fields; asking again covers callers that come
    // here directly.
    if (!event_enabled(record.level, record.target))
        return;
    emit(record);
}

void Logger::write_plain(Level level, std::string_view target, std::string_view message,
                         const PlainOrigin& origin) const {
    if (!plain_enabled(level, target))
        return;
    std::vector<Field> fields;
    fields.reserve(5);
    fields.emplace_back("message", std::string(message));
    fields.emplace_back("log.target", std::string(target));
    if (origin.module_path)
        fields.emplace_back("log.module_path", std::string(*origin.module_path));
    if (origin.file)
        fields.emplace_back("log.file", std::string(*origin.file));
    if (origin.line)
        fields.emplace_back("log.line", static_cast<std::int64_t>(*origin.line));
    // Goes straight to emit, because write_event would filter again, this time on "log" instead of
    // the real target.
    emit(Record{level, "log", fields});
}

// Installs the process-wide logger, once; a second call fails and leaves the first in place.
// Missing or unparsable filter text falls back to the default filter without an error.
Result<void> init_with(std::optional<std::string> filter_text, int fd) {
    std::optional<Filter> filter;
    if (filter_text)
        filter = Filter::parse(*filter_text);
    if (!filter)
        filter = Filter::parse(k_default_filter);
    auto* logger = new Logger(std::move(*filter), fd);
    Logger* expected = nullptr;
    // Publishes a fully built logger, so a thread that loads the pointer sees its filter and
    // descriptor. When another call came first, the new logger is still private and can be
    // deleted.
    if (!g_logger.compare_exchange_strong(expected, logger)) {
        delete logger;
        return fail("failed to set global default subscriber: a global default logger has "
                    "already been set");
    }
    return {};
}

// A variable that is not valid UTF-8 is treated as unset. One that is set but empty is still
// parsed as a filter text, so it does not bring in the default.
Result<void> init() {
    const char* env = std::getenv(k_filter_env);
    std::optional<std::string> text;
    if (env) {
        std::string_view sv(env);
        bool valid = true;
        for (std::size_t i = 0; i < sv.size();) {
            std::size_t n = utf8_sequence(sv, i);
            if (n == 0) {
                valid = false;
                break;
            }
            i += n;
        }
        if (valid)
            text = std::string(sv);
    }
    return init_with(text, STDERR_FILENO);
}

const Logger* global() {
    // Pairs with the exchange in init_with, so a non-null pointer leads to an initialised Logger.
    return g_logger.load(std::memory_order_acquire);
}

void event(Level level, std::string_view module, std::string_view msg,
           std::initializer_list<Field> fields) {
    const Logger* logger = global();
    // Checked before any field is copied, so a disabled event costs only the filter scan.
    if (!logger || !logger->event_enabled(level, module))
        return;
    std::vector<Field> all;
    all.reserve(fields.size() + 1);
    // The message goes in first, so a caller's field that is itself named "message" would replace
    // it in FieldCollector::record.
    all.emplace_back("message", std::string(msg));
    all.insert(all.end(), fields.begin(), fields.end());
    logger->write_event(Record{level, module, all});
}

void plain(Level level, std::string_view target, std::string_view message,
           std::source_location where) {
    // The target also serves as the module path in the origin, next to the caller's file and line.
    plain_from(level, target, message,
               PlainOrigin{target, std::string_view(where.file_name()),
                           static_cast<std::uint32_t>(where.line())});
}

// Lets a caller such as FailureLog pass on the origin it was given, so the record names that place
// and not the helper.
void plain_from(Level level, std::string_view target, std::string_view message,
                const PlainOrigin& origin) {
    const Logger* logger = global();
    if (!logger)
        return;
    logger->write_plain(level, target, message, origin);
}

} // namespace zelvora_lab::log_init
