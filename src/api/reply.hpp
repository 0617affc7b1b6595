#pragma once
// The few reply forms every /api endpoint answers with. Each marks itself "no-store"; the page
// server then replaces that with its full no-cache set.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/url.hpp"

namespace zelvora_lab::api {

namespace http = boost::beast::http;

/// Every /api reply. The body is a byte string (text, JSON or raw file bytes).
using Response = http::response<http::string_body>;

inline constexpr const char* k_text_type = "text/plain; charset=utf-8";
inline constexpr const char* k_json_type = "application/json; charset=utf-8";
/// The audio routes' 200 replies carry JSON without a charset parameter.
inline constexpr const char* k_json_type_bare = "application/json";

/// Status, "text/plain; charset=utf-8", "no-store", the text as body.
Response text_response(http::status status, std::string_view text);
/// 200 with the given content type and the bytes as body.
Response bytes_response(std::string bytes, std::string_view content_type);
/// Status with no content type and no body.
Response empty_response(http::status status);
/// The JSON text as given (never re-encoded) under `content_type`: the shared body of every
/// module's `json_ok` (200) and `accepted` (202).
Response json_response(http::status status, std::string_view content_type, std::string json_text);

/// 400 "invalid JSON: {error}".
Response invalid_json_response(std::string_view error);
/// 500 "could not resolve user home directory".
Response no_home_response();

/// Outside JSON, depth-limited and non-throwing (see util/json.hpp).
Result<nlohmann::json> parse_json_body(std::string_view body);

/// The query helpers every handler uses.
using util::QueryMap;
inline QueryMap parse_query(std::optional<std::string_view> query) {
    return util::parse_query(query);
}
inline std::string percent_decode(std::string_view text) {
    return util::percent_decode(text);
}

} // namespace zelvora_lab::api
