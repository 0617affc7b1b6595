#pragma once
// Request-target and query helpers shared by the page server and the /api handlers.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora_lab::util {

/// A request target split into its parts. All views point into the original target text.
struct TargetParts {
    /// The authority of an absolute-form target ("http://host:port/p"), none for origin-form.
    std::optional<std::string_view> authority;
    /// The path without its query; "/" when the target's path is empty.
    std::string_view path;
    /// The text after the first "?", none when there is no "?".
    std::optional<std::string_view> query;
};

/// Splits an origin-form ("/p?q") or absolute-form ("http://h/p?q", scheme case-insensitive)
/// target. Any other form (an asterisk, a bare name) is kept whole as the path.
TargetParts split_target(std::string_view target);

/// Decodes "+" as a space and "%XY" (hex, either case) as that byte; a "%" not followed by two
/// hex digits stays as it is. When the decoded bytes are not valid UTF-8 the input is returned
/// unchanged.
std::string percent_decode(std::string_view text);

/// Decodes only "%XY" sequences (no "+" rule, no UTF-8 check): the form of a URL path.
std::string percent_decode_path(std::string_view text);

using QueryMap = std::map<std::string, std::string, std::less<>>;

/// Parses "a=1&b=2": empty pieces are skipped, a piece without "=" has an empty value, keys and
/// values are percent-decoded and a later duplicate key wins. No query gives an empty map.
QueryMap parse_query(std::optional<std::string_view> query);

} // namespace zelvora_lab::util
