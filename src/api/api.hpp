#pragma once
// The /api gate and router. Every request whose path begins with "/api/" passes, in order: the
// loopback check on Host, Origin and an absolute-form target (403), the token (401), the
// declared body size against the route's cap (413), then an exact method-and-path match against
// the route table (404 when nothing matches or the route's endpoint is not registered yet).
//
// Endpoints register themselves with `register_route`, one call per route of the table; a
// handler is a coroutine on the async runtime that may await blocking work and answers when it
// is ready. Handlers read their body through `Request::read_body`, which enforces the cap while
// collecting.
//
// Threads: `route` runs on any runtime thread, many at once; it takes no lock. Registration may
// happen at any time from any thread; a registered handler stays alive for the process.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "api/reply.hpp"
#include "util/unique_fd.hpp"

namespace zelvora_lab::api {

namespace asio = boost::asio;

/// Body caps: the large one for file and export uploads, the default for everything else.
inline constexpr std::uint64_t k_default_body_cap = 4ull * 1024 * 1024;
inline constexpr std::uint64_t k_large_body_cap = 512ull * 1024 * 1024;

/// The cap of a path, whatever the method: its routes' cap (see RouteEntry), and for a path no
/// route names, the large cap below "/api/export/" and the default one elsewhere.
std::uint64_t body_cap(std::string_view path);

/// What collecting a body gave.
struct BodyOutcome {
    // stopped: the sink said so; busy: the server holds too many bodies in memory right now
    enum class Kind { complete, too_large, failed, stopped, busy };
    Kind kind = Kind::complete;
    std::string bytes;          // the whole body when complete
    std::uint64_t received = 0; // bytes taken in so far (past the cap when too_large)
    std::string error;          // the transport's error text when failed
};

/// Takes one piece of a streamed body; false stops the stream. The piece's bytes are valid until
/// the returned task completes.
using PieceSink = std::function<asio::awaitable<bool>(std::string_view piece)>;

/// A request body still on the wire. The server provides one per request.
class BodySource {
public:
    virtual ~BodySource() = default;
    /// Collects the body, stopping as soon as more than `cap` bytes have arrived.
    virtual asio::awaitable<BodyOutcome> collect(std::uint64_t cap) = 0;
    /// Hands the body to `sink` piece by piece as it arrives, never holding all of it, stopping
    /// as soon as more than `cap` bytes have arrived. The outcome's `bytes` stays empty.
    virtual asio::awaitable<BodyOutcome> stream(std::uint64_t cap, const PieceSink& sink);
    /// What `hold` gave: counted; no room now (the client may retry); or no room ever, since
    /// the share would not fit even with nothing else held.
    enum class Hold { held, busy, never };
    /// Counts `bytes` more on the collected body's share of the server's memory budget, for what
    /// a handler builds from the body (a parsed document). The share lasts until the reply is
    /// sent.
    virtual Hold hold(std::uint64_t bytes) {
        (void)bytes;
        return Hold::held;
    }
    /// The largest share this body could ever hold (with nothing else held); none: no limit.
    virtual std::optional<std::uint64_t> room_alone() const { return std::nullopt; }
};

/// Bytes a parsed JSON document may take per byte of its text, counted against the budget
/// before a body is parsed: a document of empty objects or arrays, the worst of the common
/// shapes, takes about 30 (small numbers 8, a settings snapshot 11, long strings 3).
inline constexpr std::uint64_t k_json_bytes_per_byte = 32;

/// The client's end of a request's connection, for a handler that waits a long time (on the
/// user) and should give up once no one is left to answer. The server provides one per request.
class ClientLink {
public:
    virtual ~ClientLink() = default;
    /// Completes when the client closes the connection or it fails. Bytes the client sends in
    /// the meantime (its next request) are kept for the server. Cancellable: a cancelled wait
    /// completes at once and leaves the connection as it was.
    virtual asio::awaitable<void> closed() = 0;
};

/// A 200 reply body sent from an open file rather than from memory: `length` bytes from the
/// file's start.
struct FileReply {
    util::UniqueFd fd;
    std::uint64_t length = 0;
};

/// One request as the gate and the handlers see it. Views borrow from the server's parser and
/// stay valid until the reply is sent.
struct Request {
    boost::beast::http::verb method = boost::beast::http::verb::unknown;
    std::string_view method_name; // as sent ("GET", "OPTIONS", "get")
    std::string_view target;
    std::string_view path;                     // without the query; "/" when empty
    std::optional<std::string_view> query;     // text after "?", none without "?"
    std::optional<std::string_view> authority; // of an absolute-form target
    const boost::beast::http::fields* headers = nullptr;
    BodySource* body = nullptr;             // none: the request has no body
    ClientLink* client = nullptr;           // none: no connection to watch (an in-process call)
    std::uint64_t cap = k_default_body_cap; // set by the gate from the path
    bool authorised = false;                // set by the gate once the token has passed

    /// The whole body under the route's cap; on failure, the reply to send instead (413 "body too
    /// large: ..." when it grows past the cap, 400 "body read: ..." when it cannot be read).
    asio::awaitable<tl::expected<std::string, Response>> read_body();
    /// The body as outside JSON (depth-limited): on failure, the reply to send instead (as for
    /// `read_body`, or 400 "invalid JSON: ..."). An empty body gives `if_empty` when one is given.
    asio::awaitable<tl::expected<nlohmann::json, Response>>
    read_json_body(std::optional<nlohmann::json> if_empty = std::nullopt);
    /// The body piece by piece under the route's cap: the number of bytes on success; on
    /// failure, the reply to send instead (413 and 400 as for `read_body`, and an empty reply
    /// when the sink stopped the stream, which the handler then replaces with its own).
    asio::awaitable<tl::expected<std::uint64_t, Response>> stream_body(const PieceSink& sink);
    /// The parsed query.
    QueryMap query_map() const { return parse_query(query); }
    /// Counts what parsing `body` (collected by `read_body`) as JSON takes against the memory
    /// budget; the 503 busy reply when the budget has no room for it now, and 413 when it could
    /// never have room (its {max} then the largest JSON body that would fit).
    std::optional<Response> hold_for_json(std::string_view body);

    /// Set by a handler whose 200 reply streams a file: the server sends the reply's headers
    /// with this file as the body.
    std::optional<FileReply> file_reply;
};

using Handler = std::function<asio::awaitable<Response>(Request&)>;

/// One row of the route table, with the cap on the size of its request bodies.
struct RouteEntry {
    boost::beast::http::verb method;
    std::string_view path;
    std::uint64_t cap = k_default_body_cap;
};

/// Every route of the /api interface, in table order.
std::span<const RouteEntry> route_table();

/// Installs the endpoint of a route of the table (replacing an earlier one). Returns false, and
/// installs nothing, for a method and path that are not in the table.
bool register_route(boost::beast::http::verb method, std::string_view path, Handler handler);

/// True when a route of the table has an endpoint installed.
bool route_registered(boost::beast::http::verb method, std::string_view path);

/// The gate and router: a reply for every path beginning with "/api/", none for any other path.
asio::awaitable<std::optional<Response>> route(Request& request);

/// Host rule: exactly "127.0.0.1", "localhost" or "[::1]", each optionally followed by ":" and
/// one or more digits; case-sensitive; surrounding spaces and tabs ignored.
bool host_is_loopback(std::string_view text);

/// The loopback check of Host (and of an absolute-form target's authority): an absent Host
/// passes, an empty or unreadable one fails. Every request of the server passes it, page files
/// included, so a name rebound to the loopback address reads nothing from this server.
bool host_allowed(const boost::beast::http::fields& headers,
                  std::optional<std::string_view> authority = std::nullopt);

/// The /api gate's loopback check: `host_allowed`, and Origin.
bool request_allowed(const boost::beast::http::fields& headers,
                     std::optional<std::string_view> authority = std::nullopt);

inline constexpr const char* k_forbidden_text = "forbidden: cross-origin or non-loopback request";
inline constexpr const char* k_unauthorized_text =
    "unauthorized: missing or invalid API token (read ~/.zelvora-lab/api-port.json \u2192 "
    "Authorization: Bearer <token>)";

/// 413 "body too large: {len} bytes (max {max})", with its warning record; {max} is the route's
/// cap unless given.
Response body_too_large(const Request& request, std::uint64_t len,
                        std::optional<std::uint64_t> max = std::nullopt);

/// 503 "busy: too much request data in memory" with Retry-After: the server holds too much
/// request data right now; the client may retry.
Response body_busy();

} // namespace zelvora_lab::api
