#pragma once
// Parsing JSON that comes from outside the host (request bodies, files on disk): never throws,
// and refuses documents nested deeper than a fixed limit, since a very deep document parses but
// later exhausts the stack when it is written out or walked.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace zelvora_lab::util {

/// Deepest nesting of arrays and objects accepted from outside input.
inline constexpr std::size_t k_json_max_depth = 256;

/// The parsed document, or the reader's message ("[json.exception.parse_error.101] parse error
/// ...", or "nesting deeper than 256 levels").
Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth = k_json_max_depth);

/// True when `text` is one JSON value that `parse_json` would accept. Builds no document: it
/// takes memory for the longest string or number only, however large the text.
bool json_is_valid(std::string_view text, std::size_t max_depth = k_json_max_depth);

/// The value of the member `name` of a JSON text that is an object, when that value is an
/// unsigned integer (the last such member counts, as for a parsed document); none for any other
/// text, value or a text that is not valid. Builds no document.
std::optional<std::uint64_t> json_top_level_unsigned(std::string_view text, std::string_view name,
                                                     std::size_t max_depth = k_json_max_depth);

} // namespace zelvora_lab::util
