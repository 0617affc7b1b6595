/*
 * Runs one API request without a socket. The fields of the call become an api::Request, the
 * router's coroutine is spawned on an io_context local to the call, and its reply comes back
 * through a future. The request points at headers and a body source that are locals of call_route,
 * so they stay alive until the run has ended.
 */
#include "support/route_call.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/fields.hpp>

#include "api/token.hpp"

namespace zl_test {

namespace api = zelvora_lab::api;
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {
class MemoryBody final : public api::BodySource {
public:
    MemoryBody(std::string bytes, std::optional<std::string> error)
        : m_bytes(std::move(bytes)), m_error(std::move(error)) {}
    // A given error wins over the size check. A size equal to the cap passes: with cap 10, 10
    // bytes are handed over, while 11 give too_large with received 11 and no bytes.
    asio::awaitable<api::BodyOutcome> collect(std::uint64_t cap) override {
        api::BodyOutcome out;
        if (m_error) {
            out.kind = api::BodyOutcome::Kind::failed;
            out.error = *m_error;
        } else if (m_bytes.size() > cap) {
            out.kind = api::BodyOutcome::Kind::too_large;
            out.received = m_bytes.size();
        } else {
            out.bytes = m_bytes;
            out.received = m_bytes.size();
        }
        co_return out;
    }

private:
    std::string m_bytes;
    std::optional<std::string> m_error;
};
} // namespace

api::Response call_route(const RouteCall& call) {
    http::fields headers;
    headers.set(http::field::host, "127.0.0.1");
    headers.set(http::field::authorization, "Bearer " + api::token::token().value());
    std::optional<MemoryBody> body;
    // An error without bytes still needs a body source to report it; with neither, the request's
    // body pointer is null.
    if (call.body || call.body_error)
        body.emplace(call.body.value_or(""), call.body_error);

    api::Request request;
    request.method = call.method;
    std::string method_name(http::to_string(call.method));
    request.method_name = method_name;
    request.target = call.target;
    std::string_view target = call.target;
    // The first '?' splits the target: "/api/store?key=a" gives path "/api/store" and query
    // "key=a".
    if (auto q = target.find('?'); q != std::string_view::npos) {
        request.path = target.substr(0, q);
        request.query = target.substr(q + 1);
    } else {
        request.path = target;
    }
    request.headers = &headers;
    request.body = body ? &*body : nullptr;

    asio::io_context io;
    auto future = asio::co_spawn(io, api::route(request), asio::use_future);
    // Runs the coroutine to its end on this thread, so get() finds the future ready; an exception
    // from the route is rethrown there.
    io.run();
    auto reply = future.get();
    if (!reply)
        return api::text_response(http::status::internal_server_error, "no reply");
    return std::move(*reply);
}

} // namespace zl_test
