#pragma once
// Small text helpers for outside input: a lossy UTF-8 reading, two trims (Unicode white space,
// and the ASCII blanks of header and filter syntax) and the decimal parser that the /api routes
// share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora_lab::util {

/// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// Valid UTF-8 text without its leading and trailing characters of the Unicode White_Space
/// property (ASCII spaces and controls 9-13, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
/// U+2029, U+202F, U+205F, U+3000).
std::string_view trim_unicode(std::string_view text);

/// The text without its leading and trailing ASCII spaces and tabs, the blanks that HTTP header
/// values and the log filter allow around their parts. Every other byte stays: line ends,
/// controls and Unicode spaces are content there, not padding.
std::string_view trim_ascii_blanks(std::string_view text);

/// "123" or "+123" as an unsigned 64-bit number; none for anything else (empty, a sign alone,
/// "-1", other characters, or a value past 2^64 - 1).
std::optional<std::uint64_t> parse_u64(std::string_view text);

} // namespace zelvora_lab::util
