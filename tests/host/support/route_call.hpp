#pragma once
// Calls the /api gate and router in-process: a request with a loopback Host and the token, the
// body from memory (or a transport failure), run to its reply on a private event loop.
#include <boost/beast/http/verb.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace zl_test {

struct RouteCall {
    boost::beast::http::verb method = boost::beast::http::verb::get;
    std::string target;
    std::optional<std::string> body;       // none: the request carries no body
    std::optional<std::string> body_error; // the body ends with this transport error
};

/// The gate's reply (a 500 marker reply when the router gave none).
zelvora_lab::api::Response call_route(const RouteCall& call);

inline zelvora_lab::api::Response get(std::string target) {
    return call_route({boost::beast::http::verb::get, std::move(target)});
}
inline zelvora_lab::api::Response post(std::string target, std::optional<std::string> body = "") {
    return call_route({boost::beast::http::verb::post, std::move(target), std::move(body)});
}

} // namespace zl_test
