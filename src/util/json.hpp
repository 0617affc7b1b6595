#pragma once
// Parsing JSON that comes from outside the host (request bodies, files on disk): never throws,
// and refuses documents nested deeper than a fixed limit, since a very deep document parses but
// later exhausts the stack when it is written out or walked.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/result.hpp"

namespace zelvora_lab::util {

/// Deepest nesting of arrays and objects accepted from outside input.
inline constexpr std::size_t k_json_max_depth = 256;

/// The parsed document, or the reader's message ("[json.exception.parse_error.101] parse error
/// ...", or "nesting deeper than 256 levels").
Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth = k_json_max_depth);

} // namespace zelvora_lab::util
