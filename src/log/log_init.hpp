#pragma once
// Structured log lines of the host: one compact JSON object per line on standard error with the
// keys fields, level, module, msg, side, ts in sorted order.
//
// Two kinds of records reach the formatter:
//  - structured events: an explicit dotted module name ("api.files"), a short fixed message and
//    typed fields, written with `event` (or the level helpers `info`, `debug`, ...);
//  - plain records: a target (the emitting namespace path, "zelvora_lab::api"), an already
//    formatted message and its source location, written with `plain`; they come out with module
//    "log" and the origin fields "log.target", "log.module_path", "log.file", "log.line".
//
// Threads: any thread may log. Each line is built whole in a buffer owned by the logging thread
// (reused from line to line, a fresh one on re-entry) and handed to the output in one write(2),
// so lines of concurrent threads never interleave. Logging takes no lock. The filter is fixed
// once `init` has run; records emitted before `init` are lost.
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace zelvora_lab::log_init {

/// Record levels from most to least verbose.
enum class Level : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

std::string_view level_name(Level level);

/// Name of the environment variable that holds the filter directives.
inline constexpr const char* k_filter_env = "ZELVORA_LAB_LOG";
/// Filter used when the variable is unset or unusable.
inline constexpr const char* k_default_filter = "info,zelvora_lab=debug";
/// The `side` word of every host line (the page writes "page").
inline constexpr const char* k_host_side = "host";

using int128 = __int128;
using uint128 = unsigned __int128;

struct ByteString {
    std::vector<std::uint8_t> bytes;
};
/// An error value: written as its own display text.
struct ErrorText {
    std::string text;
};
/// Any other value, already in its display or debug form.
struct DebugText {
    std::string text;
};

using Value = std::variant<double, std::int64_t, std::uint64_t, int128, uint128, bool, std::string,
                           ByteString, ErrorText, DebugText>;

/// Converts common C++ values to a field value of the right kind.
template <typename T> Value to_value(T&& v) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
        return Value(std::in_place_type<bool>, v);
    } else if constexpr (std::is_same_v<D, int128> || std::is_same_v<D, uint128>) {
        return Value(std::in_place_type<D>, v);
    } else if constexpr (std::is_floating_point_v<D>) {
        return Value(std::in_place_type<double>, static_cast<double>(v));
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        return Value(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(v));
    } else if constexpr (std::is_integral_v<D>) {
        return Value(std::in_place_type<std::uint64_t>, static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_same_v<D, ByteString> || std::is_same_v<D, ErrorText> ||
                         std::is_same_v<D, DebugText> || std::is_same_v<D, Value>) {
        return Value(std::forward<T>(v));
    } else {
        return Value(std::in_place_type<std::string>, std::string(std::forward<T>(v)));
    }
}

struct Field {
    template <typename T>
    Field(std::string_view field_name, T&& v)
        : name(field_name), value(to_value(std::forward<T>(v))) {}
    std::string_view name;
    Value value;
};

/// One record as the formatter sees it. `fields` may hold a field named "message".
struct Record {
    Level level = Level::info;
    std::string_view target;
    std::span<const Field> fields;
};

/// Per-record accumulator: the message text and the other fields as JSON texts, sorted by name.
class FieldCollector {
public:
    void record(std::string_view name, const Value& value);
    const std::optional<std::string>& message() const { return m_message; }
    const std::map<std::string, std::string, std::less<>>& fields() const { return m_fields; }

private:
    std::optional<std::string> m_message;
    std::map<std::string, std::string, std::less<>> m_fields; // name -> JSON text
};

/// The line formatter.
struct ZelvJson {
    /// Appends the record's line (with its line feed) to `out`.
    static Result<void> format_event(const Record& record, std::string& out);
};

/// Text forms used by the formatter; exposed for tests and for other writers of log-shaped text.
std::string format_f64(double v);
std::string format_int128(int128 v);
std::string format_uint128(uint128 v);
std::string format_bytes(std::span<const std::uint8_t> bytes);
/// Appends `text` as a JSON string; invalid UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);
/// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ" (milliseconds truncated).
std::string utc_timestamp();

/// Comma-separated directives: a bare level, or target-prefix "=" level. The entry with the
/// longest prefix of a target governs it; with no matching entry only errors pass.
class Filter {
public:
    static std::optional<Filter> parse(std::string_view text);
    bool enabled(Level level, std::string_view target) const;
    /// The most verbose level any entry admits; nullopt when nothing is admitted.
    std::optional<Level> most_verbose() const;

private:
    struct Directive {
        std::string prefix; // empty for a bare level
        std::uint8_t min;   // lowest admitted Level, 5 = off
    };
    std::vector<Directive> m_directives; // sorted by prefix length, longest first
};

/// Where a plain record came from.
struct PlainOrigin {
    std::optional<std::string_view> module_path;
    std::optional<std::string_view> file;
    std::optional<std::uint32_t> line;
};

/// A filter bound to an output descriptor. `init` installs one as the process default; tests use
/// their own instances.
class Logger {
public:
    Logger(Filter filter, int fd);
    bool event_enabled(Level level, std::string_view module) const;
    bool plain_enabled(Level level, std::string_view target) const;
    void write_event(const Record& record) const;
    void write_plain(Level level, std::string_view target, std::string_view message,
                     const PlainOrigin& origin) const;

private:
    void emit(const Record& record) const;
    Filter m_filter;
    int m_fd;
    std::uint8_t m_plain_cap; // plain records less severe than this are dropped first
};

/// Reads the filter variable, installs the process-wide logger on standard error. A second call
/// fails with "failed to set global default subscriber: ...".
Result<void> init();
/// The same with an explicit filter text (nullopt = unset) and output; used by tests.
Result<void> init_with(std::optional<std::string> filter_text, int fd);
/// The installed logger, or nullptr before `init`.
const Logger* global();

void event(Level level, std::string_view module, std::string_view msg,
           std::initializer_list<Field> fields = {});
inline void trace(std::string_view m, std::string_view msg, std::initializer_list<Field> f = {}) {
    event(Level::trace, m, msg, f);
}
inline void debug(std::string_view m, std::string_view msg, std::initializer_list<Field> f = {}) {
    event(Level::debug, m, msg, f);
}
inline void info(std::string_view m, std::string_view msg, std::initializer_list<Field> f = {}) {
    event(Level::info, m, msg, f);
}
inline void warn(std::string_view m, std::string_view msg, std::initializer_list<Field> f = {}) {
    event(Level::warn, m, msg, f);
}
inline void error(std::string_view m, std::string_view msg, std::initializer_list<Field> f = {}) {
    event(Level::error, m, msg, f);
}

/// A plain record of `target` (a namespace path such as "zelvora_lab::api").
void plain(Level level, std::string_view target, std::string_view message,
           std::source_location where = std::source_location::current());
/// A plain record with an explicit origin (bridged library messages).
void plain_from(Level level, std::string_view target, std::string_view message,
                const PlainOrigin& origin);

} // namespace zelvora_lab::log_init
