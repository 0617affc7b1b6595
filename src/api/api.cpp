/*
 * Decides whether a request under /api/ may run and hands it to the handler registered for its
 * method and path. Other code fills the slots of a fixed route table through register_route;
 * route() then checks host and origin, the token and the declared body size, in that order, before
 * it loads a slot. The handler gets the same Request, whose cap route() has set, and reads its
 * body through read_body, read_json_body or stream_body. These return either the data or a
 * finished error response for the handler to send.
 */
#include "api/api.hpp"

#include <algorithm>

#include <array>
#include <atomic>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <vector>

#include "api/readable.hpp"
#include "api/token.hpp"
#include "log/log_init.hpp"
#include "util/text.hpp"

namespace zelvora_lab::api {

namespace {

using boost::beast::http::verb;
constexpr const char* k_log_target = "zelvora_lab::api";

// A row's position is also its index in g_slots. A method and path missing here cannot be
// registered, so a new route needs a row first. Rows without a third value take the cap that
// RouteEntry gives by default.
constexpr auto k_routes = std::to_array<RouteEntry>({
    {verb::get, "/api/dialog/open"},
    {verb::get, "/api/dialog/save"},
    {verb::get, "/api/file", k_large_body_cap},
    {verb::put, "/api/file", k_large_body_cap},
    {verb::get, "/api/eula/status"},
    {verb::post, "/api/eula/accept"},
    {verb::get, "/api/audio/status"},
    {verb::get, "/api/audio/diagnose"},
    {verb::get, "/api/audio/devices"},
    {verb::get, "/api/audio/pcm/diagnose"},
    {verb::get, "/api/audio/snapshot"},
    {verb::post, "/api/audio/snapshot"},
    {verb::get, "/api/audio/frames"},
    {verb::get, "/api/audio/bands"},
    {verb::post, "/api/audio/bands"},
    {verb::get, "/api/audio/heal"},
    {verb::post, "/api/audio/heal"},
    {verb::post, "/api/audio/heal/report"},
    {verb::post, "/api/audio/band/save"},
    {verb::post, "/api/audio/band/apply"},
    {verb::post, "/api/audio/tone"},
    {verb::post, "/api/audio/tone/stop"},
    {verb::post, "/api/calibration/save", k_large_body_cap},
    {verb::post, "/api/export/png", k_large_body_cap},
    {verb::get, "/api/export/png", k_large_body_cap},
    {verb::put, "/api/export/png/file", k_large_body_cap},
    {verb::get, "/api/state"},
    {verb::post, "/api/state"},
    {verb::get, "/api/state/stack"},
    {verb::get, "/api/state/pending"},
    {verb::post, "/api/state/apply"},
    {verb::post, "/api/state/undo"},
    {verb::post, "/api/state/redo"},
    {verb::post, "/api/state/tab"},
    {verb::post, "/api/state/scroll"},
    {verb::post, "/api/window/detach"},
    {verb::post, "/api/window/reattach"},
    {verb::put, "/api/state/crash-recovery"},
    {verb::get, "/api/state/crash-recovery"},
    {verb::delete_, "/api/state/crash-recovery"},
    {verb::get, "/api/store"},
    {verb::put, "/api/store"},
    {verb::get, "/api/data-folder"},
});

// Paths below this one that no row names take the large cap too.
constexpr std::string_view k_export_prefix = "/api/export/";

// The gate checks a body's declared size by its path before it matches the method, so the rows of
// one path must share their cap, and the export family's rows carry the cap of its other paths.
constexpr bool caps_agree() {
    for (const auto& row : k_routes) {
        if (row.path.starts_with(k_export_prefix) && row.cap != k_large_body_cap)
            return false;
        // Compares each row with all the others, which costs nothing at run time because the check
        // runs during compilation. Giving GET /api/file another cap than PUT /api/file would stop
        // the build.
        for (const auto& other : k_routes) {
            if (other.path == row.path && other.cap != row.cap)
                return false;
        }
    }
    return true;
}
static_assert(caps_agree(), "routes of one path, and of the export family, share one body cap");

// One slot per route. A slot is written only by registration; the gate reads it without a lock.
// Handlers are never freed, so a request that loaded a slot just before a re-registration keeps a
// valid handler.
std::array<std::atomic<const Handler*>, k_routes.size()> g_slots{};
// Guards the list of kept handlers only; the slots are atomic and need no lock.
std::mutex g_keep_mutex;

// The vector is allocated and never deleted, so no destructor at exit frees handlers that a server
// thread may still be running.
std::vector<std::unique_ptr<const Handler>>& kept_handlers() {
    static auto* kept = new std::vector<std::unique_ptr<const Handler>>();
    return *kept;
}

// Matches method and path exactly, so a trailing slash makes another path. Method names that the
// parser does not know all share verb::unknown, which is refused before the scan.
std::optional<std::size_t> find_route(verb method, std::string_view path) {
    if (method == verb::unknown)
        return std::nullopt;
    for (std::size_t i = 0; i < k_routes.size(); ++i) {
        if (k_routes[i].method == method && k_routes[i].path == path)
            return i;
    }
    return std::nullopt;
}

// The view points into the headers and lasts only as long as they do. Field names compare without
// regard to case, and of repeated fields the first counts.
std::optional<std::string_view> first_header(const boost::beast::http::fields& headers,
                                             std::string_view name) {
    auto it = headers.find(name);
    if (it == headers.end())
        return std::nullopt;
    return it->value();
}

void warn(std::string text) {
    log_init::plain(log_init::Level::warn, k_log_target, text);
}

} // namespace

// Looks at the path alone, so it answers for a method that has no row too. An unlisted path below
// /api/export/ gets the large cap, any other unlisted path the default one.
std::uint64_t body_cap(std::string_view path) {
    for (const auto& row : k_routes) {
        if (row.path == path)
            return row.cap;
    }
    return path.starts_with(k_export_prefix) ? k_large_body_cap : k_default_body_cap;
}

std::span<const RouteEntry> route_table() {
    return k_routes;
}

// Returns false, changing nothing, for a pair outside the table or an empty handler. Registering a
// route again replaces its handler for later requests.
bool register_route(verb method, std::string_view path, Handler handler) {
    auto index = find_route(method, path);
    if (!index || !handler)
        return false;
    auto owned = std::make_unique<const Handler>(std::move(handler));
    // Taken before the unique_ptr is moved into the list, which leaves owned empty.
    const Handler* raw = owned.get();
    {
        std::lock_guard lock(g_keep_mutex);
        kept_handlers().push_back(std::move(owned));
    }
    // Published only after the list owns the handler. The release pairs with the acquire in
    // route(), so a thread that sees the pointer also sees a fully built handler.
    g_slots[*index].store(raw, std::memory_order_release);
    return true;
}

bool route_registered(verb method, std::string_view path) {
    auto index = find_route(method, path);
    return index && g_slots[*index].load(std::memory_order_acquire) != nullptr;
}

// Takes a host with an optional port: "localhost:8080" leaves ":8080" and passes, while
// "localhost.example" leaves ".example" and does not. Empty text matches no name and is refused.
bool host_is_loopback(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // Exactly a loopback name, then nothing or a port of one or more digits: nothing after a
    // bracket, a dot or a colon without digits makes another name pass as ours.
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (!text.starts_with(name))
            continue;
        std::string_view rest = text.substr(name.size());
        if (rest.empty())
            return true;
        // The size test refuses a bare colon, which the digit check below would accept, since
        // all_of is true for an empty range.
        if (rest.front() != ':' || rest.size() == 1)
            return false;
        return std::all_of(rest.begin() + 1, rest.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// Host and authority are checked separately and each one present must pass, so a good Host does
// not make up for a foreign authority. An absent one is no ground for refusal here.
bool host_allowed(const boost::beast::http::fields& headers,
                  std::optional<std::string_view> authority) {
    if (auto host = first_header(headers, "host")) {
        if (host->empty() || !is_readable(*host) || !host_is_loopback(*host))
            return false;
    }
    return !authority || (is_readable(*authority) && host_is_loopback(*authority));
}

bool request_allowed(const boost::beast::http::fields& headers,
                     std::optional<std::string_view> authority) {
    if (!host_allowed(headers, authority))
        return false;
    if (auto origin = first_header(headers, "origin")) {
        if (!is_readable(*origin))
            return false;
        std::size_t sep = origin->find("://");
        if (sep == std::string_view::npos)
            return false;
        if (!host_is_loopback(origin->substr(sep + 3)))
            return false;
    }
    return true;
}

Response body_too_large(const Request& request, std::uint64_t len,
                        std::optional<std::uint64_t> max) {
    // Without an explicit max the limit named is the request's own cap; hold_for_json passes a
    // smaller one that leaves room for the parse.
    const std::uint64_t limit = max.value_or(request.cap);
    warn(fmt::format("api: rejected oversized body ({} > {}) {} {}", len, limit,
                     request.method_name, request.path));
    return text_response(http::status::payload_too_large,
                         fmt::format("body too large: {} bytes (max {})", len, limit));
}

// 503 for a body the server has no memory budget for at the moment; the client may retry.
Response body_busy() {
    Response res =
        text_response(http::status::service_unavailable, "busy: too much request data in memory");
    res.set(http::field::retry_after, "1");
    return res;
}

// Reads the whole body, then reserves memory for the parsed form, then parses. An empty body gives
// if_empty when there is one; without it the empty text goes to the parser like any other.
asio::awaitable<tl::expected<nlohmann::json, Response>>
Request::read_json_body(std::optional<nlohmann::json> if_empty) {
    auto bytes = co_await read_body();
    if (!bytes)
        co_return tl::unexpected(std::move(bytes.error()));
    if (bytes->empty() && if_empty)
        co_return std::move(*if_empty);
    // The reservation comes before the parse, because the tree is built in memory beyond the text
    // already held.
    if (auto busy = hold_for_json(*bytes))
        co_return tl::unexpected(std::move(*busy));
    auto parsed = parse_json_body(*bytes);
    if (!parsed)
        co_return tl::unexpected(invalid_json_response(parsed.error()));
    co_return std::move(*parsed);
}

// An empty result means the parse may go ahead; otherwise the response is the answer to send. With
// no body source or no text there is nothing to reserve.
std::optional<Response> Request::hold_for_json(std::string_view text) {
    if (body == nullptr || text.empty())
        return std::nullopt;
    switch (body->hold(text.size() * k_json_bytes_per_byte)) {
    case BodySource::Hold::held:
        return std::nullopt;
    case BodySource::Hold::busy:
        return body_busy();
    case BodySource::Hold::never:
        break;
    }
    // Retrying could never help: the answer is final. Its {max} counts the text and its parse.
    const std::uint64_t room = body->room_alone().value_or(0);
    // A text of n bytes needs n for itself and n times the factor for its parse, hence the
    // division by one more than the factor. Were the factor 4 and the room 1000 bytes, the largest
    // text would be 200.
    return body_too_large(*this, text.size(), room / (1 + k_json_bytes_per_byte));
}

// A request without a body source reads as empty text, not as an error. The cap must be set before
// this call, which route() does before it runs a handler.
asio::awaitable<tl::expected<std::string, Response>> Request::read_body() {
    if (body == nullptr)
        co_return std::string();
    BodyOutcome outcome = co_await body->collect(cap);
    switch (outcome.kind) {
    case BodyOutcome::Kind::complete:
        co_return std::move(outcome.bytes);
    case BodyOutcome::Kind::too_large:
        co_return tl::unexpected(body_too_large(*this, outcome.received));
    case BodyOutcome::Kind::busy:
        co_return tl::unexpected(body_busy());
    case BodyOutcome::Kind::stopped:
    case BodyOutcome::Kind::failed:
        break;
    }
    co_return tl::unexpected(
        text_response(http::status::bad_request, "body read: " + outcome.error));
}

// Collects the whole body first and passes it on as one piece, so here streaming saves no memory.
// An empty body never reaches the sink.
asio::awaitable<BodyOutcome> BodySource::stream(std::uint64_t cap, const PieceSink& sink) {
    BodyOutcome outcome = co_await collect(cap);
    if (outcome.kind == BodyOutcome::Kind::complete && !outcome.bytes.empty()) {
        // Moved to a local that lives until the sink has finished, even if the sink suspends; the
        // outcome goes back without the bytes.
        std::string bytes = std::move(outcome.bytes);
        outcome.bytes.clear();
        // A sink that returns false ends the stream as stopped, which stream_body turns into a
        // 500.
        if (!co_await sink(bytes))
            outcome.kind = BodyOutcome::Kind::stopped;
    }
    co_return outcome;
}

// Gives the number of bytes received once the body is complete. On an error the sink may already
// have taken some pieces, so the caller has to discard what it wrote.
asio::awaitable<tl::expected<std::uint64_t, Response>> Request::stream_body(const PieceSink& sink) {
    if (body == nullptr)
        co_return 0;
    BodyOutcome outcome = co_await body->stream(cap, sink);
    switch (outcome.kind) {
    case BodyOutcome::Kind::complete:
        co_return outcome.received;
    case BodyOutcome::Kind::too_large:
        co_return tl::unexpected(body_too_large(*this, outcome.received));
    // Here the sink gave up, a failure on the server's side, so the answer is 500 and not the 400
    // of a failed read.
    case BodyOutcome::Kind::stopped:
        co_return tl::unexpected(empty_response(http::status::internal_server_error));
    case BodyOutcome::Kind::busy:
        co_return tl::unexpected(body_busy());
    case BodyOutcome::Kind::failed:
        break;
    }
    co_return tl::unexpected(
        text_response(http::status::bad_request, "body read: " + outcome.error));
}

// An empty result means the path is not under /api/ and the caller must answer it. The path is
// written back first, so an empty one is "/" from then on.
asio::awaitable<std::optional<Response>> route(Request& request) {
    std::string_view path = request.path.empty() ? std::string_view("/") : request.path;
    request.path = path;
    if (!path.starts_with("/api/"))
        co_return std::nullopt;

    // The level is tested first, so the message is not formatted for each request when debug
    // logging is off.
    if (const auto* logger = log_init::global();
        logger && logger->plain_enabled(log_init::Level::debug, k_log_target)) {
        log_init::plain(log_init::Level::debug, k_log_target,
                        fmt::format("api: {} {}", request.method_name, path));
    }

    // Stands in for missing headers. It is static so that the reference stays valid while the
    // coroutine is suspended.
    static const boost::beast::http::fields k_no_headers;
    const auto& headers = request.headers ? *request.headers : k_no_headers;

    if (!request_allowed(headers, request.authority)) {
        warn(fmt::format("api: rejected cross-origin/non-loopback request {} {}",
                         request.method_name, path));
        co_return text_response(http::status::forbidden, k_forbidden_text);
    }
    if (!token::header_ok(headers)) {
        warn(fmt::format("api: rejected request with missing/invalid token {} {}",
                         request.method_name, path));
        co_return text_response(http::status::unauthorized, k_unauthorized_text);
    }
    // Set only once the origin and token checks have both passed.
    request.authorised = true;
    request.cap = body_cap(path);
    // Refuses by the declared size before any of the body is read. A length that is missing or
    // does not parse is passed over here, and the cap then applies as the body is read.
    if (auto declared = first_header(headers, "content-length");
        declared && is_readable(*declared)) {
        if (auto len = util::parse_u64(*declared); len && *len > request.cap) {
            co_return body_too_large(request, *len);
        }
    }
    if (auto index = find_route(request.method, path)) {
        // A row whose slot is still empty falls through to the same 404 as an unknown path or a
        // wrong method.
        if (const Handler* handler = g_slots[*index].load(std::memory_order_acquire)) {
            co_return co_await (*handler)(request);
        }
    }
    co_return text_response(http::status::not_found,
                            fmt::format("no /api route for {} {}", request.method_name, path));
}

} // namespace zelvora_lab::api
