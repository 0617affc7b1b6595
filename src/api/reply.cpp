/*
 * Builds the ready-made replies that endpoint code hands back. The builders start from one helper
 * that fixes the HTTP version and the cache rule, then add a content type and body where they have
 * one. The error replies are text replies with fixed wording.
 */
#include "api/reply.hpp"

#include "util/json.hpp"

namespace zelvora_lab::api {

namespace {
// Version 11 is Beast's number for HTTP/1.1. A builder that skips this helper would lose the
// no-store header.
Response base(http::status status) {
    Response res(status, 11);
    res.set(http::field::cache_control, "no-store");
    return res;
}
} // namespace

Response text_response(http::status status, std::string_view text) {
    Response res = base(status);
    res.set(http::field::content_type, k_text_type);
    res.body().assign(text.data(), text.size());
    // Content-Length is computed from the body as it stands now, so this call has to follow the
    // last change to the body.
    res.prepare_payload();
    return res;
}

Response bytes_response(std::string bytes, std::string_view content_type) {
    Response res = base(http::status::ok);
    res.set(http::field::content_type, content_type);
    res.body() = std::move(bytes);
    res.prepare_payload();
    return res;
}

Response empty_response(http::status status) {
    Response res = base(status);
    // 1xx, 204 and 304 replies carry no Content-Length at all; every other one says 0.
    unsigned code = static_cast<unsigned>(status);
    // Integer division finds the 1xx class, as 101 / 100 is 1. A 404 gets "Content-Length: 0",
    // while a 204 gets no length.
    if (code / 100 != 1 && code != 204 && code != 304)
        res.content_length(0);
    return res;
}

Response json_response(http::status status, std::string_view content_type, std::string json_text) {
    Response res = base(status);
    res.set(http::field::content_type, content_type);
    res.body() = std::move(json_text);
    res.prepare_payload();
    return res;
}

Response invalid_json_response(std::string_view error) {
    return text_response(http::status::bad_request, "invalid JSON: " + std::string(error));
}

Response no_home_response() {
    return text_response(http::status::internal_server_error,
                         "could not resolve user home directory");
}

Result<nlohmann::json> parse_json_body(std::string_view body) {
    return util::parse_json(body);
}

} // namespace zelvora_lab::api
