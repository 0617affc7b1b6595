#include "server/static_server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <climits>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include "api/api.hpp"
#include "api/discovery.hpp"
#include "api/file_write.hpp"
#include "api/token.hpp"
#include "log/log_init.hpp"
#include "log/rate_limited_warning.hpp"
#include "log/startup_marks.hpp"
#include "rt/runtime.hpp"
#include "server/body_budget.hpp"
#include "server/connection_body.hpp"
#include "server/connection_table.hpp"
#include "server/deadline.hpp"
#include "server/descriptors.hpp"
#include "server/reply_write.hpp"
#include "util/url.hpp"

namespace zelvora_lab::static_server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr const char* k_log_target = "zelvora_lab::static_server";
constexpr const char* k_root_missing =
    "static_server: could not locate frontend root (no index.html in resource_dir or any ancestor "
    "of current_exe)";

// The limits in force, one value replaced whole: a reader takes all of one update or all of the
// next, never some of each.
std::atomic<std::shared_ptr<const ConnectionLimits>> g_limits{
    std::make_shared<const ConnectionLimits>()};
// Connections the descriptor limit leaves room for; set at start, once the limit is raised.
std::atomic<int> g_fd_connections{INT_MAX};

void debug_plain(const std::string& text) {
    log_init::plain(log_init::Level::debug, k_log_target, text);
}

bool has_index(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::exists(dir / "index.html", ec);
}

// Drops what the client still sends after a closing reply, so the kernel does not answer its
// bytes with a reset that could destroy the reply before the client has read it.
asio::awaitable<void> linger(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec)
        co_return;
    auto scratch = std::make_unique_for_overwrite<char[]>(64 * 1024);
    std::uint64_t dropped = 0;
    stream.expires_after(k_linger_time);
    while (dropped < k_linger_bytes) {
        std::size_t n = co_await stream.async_read_some(
            asio::buffer(scratch.get(), 64 * 1024), asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        dropped += n;
    }
}

// An HTTP/1.1 request names its host in exactly one Host header, and an HTTP/1.0 one in at most
// one: with none, or two that may disagree, no rule on the name can say what was asked for.
std::optional<ServerReply> host_header_fault(const http::request_header<>& head) {
    const std::size_t hosts = head.count(http::field::host);
    if (hosts == 1 || (hosts == 0 && head.version() < 11))
        return std::nullopt;
    api::Response bad = api::text_response(http::status::bad_request,
                                           hosts == 0 ? "bad request: no Host header"
                                                      : "bad request: more than one Host header");
    apply_no_cache(bad);
    return ServerReply(std::move(bad));
}

// The reply to one request: 400 for a request whose Host header is missing or repeated, else
// what `handle` answers.
asio::awaitable<ServerReply> respond(api::Request& request, const http::request_header<>& head,
                                     StaticFiles& files) {
    if (auto refused = host_header_fault(head))
        co_return std::move(*refused);
    co_return co_await handle(request, files);
}

// Waits for the next request head: up to the idle limit for its first byte, then up to the head
// limit for the rest. The connection counts as waiting meanwhile, so it may be closed to make room.
asio::awaitable<beast::error_code> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             http::request_parser<http::buffer_body>& parser,
                                             Connection& connection, Deadline& deadline) {
    const ConnectionLimits limits = connection_limits();
    beast::error_code ec;
    connection.begin_wait();
    if (buffer.size() == 0) {
        bool expired = false;
        deadline.set(std::chrono::steady_clock::now() + limits.idle_timeout,
                     [&socket = stream.socket(), &expired] {
                         expired = true;
                         beast::error_code ignored;
                         socket.cancel(ignored);
                     });
        std::size_t n = co_await stream.socket().async_read_some(
            buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
        deadline.clear();
        if (expired && ec == asio::error::operation_aborted)
            ec = beast::error::timeout;
        if (ec)
            co_return ec == asio::error::eof ? beast::error_code(http::error::end_of_stream) : ec;
        buffer.commit(n);
    }
    connection.spoke.store(true, std::memory_order_relaxed);
    // The whole head is most often in the bytes read so far: parsed here, it is ready at once,
    // where the asynchronous read would complete through one more round of the scheduler (a
    // queued handler and a poll of the sockets) even though it reads nothing.
    std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more)
        ec = {};
    if (!ec && !parser.is_header_done()) {
        stream.expires_after(limits.head_timeout);
        co_await http::async_read_header(stream, buffer, parser,
                                         asio::redirect_error(asio::use_awaitable, ec));
    }
    connection.end_wait();
    co_return ec;
}

// Serves the requests of one connection, one after another, until it ends: with no error when
// the client closed it between requests or a reply closed it, else with the error that ended it.
asio::awaitable<beast::error_code> serve_requests(beast::tcp_stream& stream, StaticFiles& files,
                                                  Connection& connection) {
    beast::flat_buffer buffer;
    Deadline deadline(stream.get_executor());
    for (;;) {
        http::request_parser<http::buffer_body> parser;
        parser.header_limit(k_header_limit);
        parser.body_limit(boost::none); // the /api gate applies the caps of its routes
        beast::error_code ec = co_await read_head(stream, buffer, parser, connection, deadline);
        if (ec == http::error::end_of_stream)
            co_return beast::error_code{}; // closed between requests
        if (ec) {
            if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
                api::Response bad = api::text_response(http::status::bad_request, "bad request");
                apply_no_cache(bad);
                ServerReply reply = std::move(bad);
                co_await write_reply(stream.socket(), connection, deadline, reply, 11, false,
                                     false);
            }
            co_return ec;
        }

        auto& head = parser.get();
        util::TargetParts parts = util::split_target(head.target());
        api::Request request;
        request.method = head.method();
        request.method_name = head.method_string();
        request.target = head.target();
        request.path = parts.path;
        request.query = parts.query;
        request.authority = parts.authority;
        request.headers = &head;
        ConnectionBody body(stream, buffer, parser, connection, deadline);
        if (!parser.is_done())
            request.body = &body;
        ConnectionLink link(stream, buffer);
        request.client = &link;

        ServerReply reply = co_await respond(request, head, files);
        connection.set_authorised(request.authorised);

        bool keep_alive = head.keep_alive();
        bool body_left = !parser.is_done();
        if (body_left && keep_alive)
            keep_alive = body.drain_arrived();
        ec = co_await write_reply(stream.socket(), connection, deadline, reply, head.version(),
                                  keep_alive, head.method() == http::verb::head);
        if (ec)
            co_return ec;
        if (!keep_alive) {
            if (!parser.is_done()) {
                // Bytes no one will read: the connection may make room for another client.
                connection.set_activity(Activity::refused);
                co_await linger(stream);
            } else {
                stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            }
            co_return beast::error_code{};
        }
    }
}

asio::awaitable<void> serve_connection(tcp::socket socket, StaticFiles files,
                                       std::shared_ptr<Connection> connection) {
    beast::tcp_stream stream(std::move(socket));
    connection->stream = &stream;
    // Destroyed before the stream: the table never sees a stream that is gone.
    struct Leave {
        std::shared_ptr<Connection>& c;
        ~Leave() {
            c->stream = nullptr;
            connections().remove(c);
        }
    } leave{connection};
    if (beast::error_code ec = co_await serve_requests(stream, files, *connection))
        debug_plain("static_server: connection ended: " + ec.message());
}

// True when a connection waits in the listen queue.
bool client_pending(tcp::acceptor& acceptor) {
    pollfd p{acceptor.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, StaticFiles files) {
    auto& rt = rt::runtime();
    auto& table = connections();
    static log_init::RateLimitedWarning accept_warning(k_log_target,
                                                       "static_server: accept error: ");
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        // Connections already picked for closing are on their way out: they leave room in the
        // cap. Their descriptors are still open, though: past the descriptor limit's share the
        // loop waits for them to go. Room is made only for a client that is there to take it.
        for (;;) {
            const int open = table.open(), evicting = table.evicting();
            const bool over_cap = open - evicting >= connection_limits().max_connections;
            const bool over_fds = open >= g_fd_connections.load();
            if (!over_cap && !over_fds)
                break;
            if ((over_cap || evicting == 0) && client_pending(acceptor) &&
                table.make_room(eviction_rule()) > 0)
                continue;
            pause.expires_after(k_cap_poll);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        // Each connection lives on the next worker's context, served by that one thread.
        auto [ec, socket] =
            co_await acceptor.async_accept(rt.executor(), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            accept_warning.hit(ec.message());
            // Out of descriptors: idle connections give theirs back.
            bool freed = out_of_descriptors(ec) && table.make_room(eviction_rule()) > 0;
            pause.expires_after(freed ? k_cap_poll : k_accept_backoff);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        set_cloexec(socket.native_handle());
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto ex = socket.get_executor();
        auto connection = table.add(ex);
        rt.spawn(ex, serve_connection(std::move(socket), files, std::move(connection)));
    }
}

asio::awaitable<void> close_unused_files(StaticFiles files) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    for (;;) {
        tick.expires_after(k_open_file_reuse);
        auto [ec] = co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        files.close_unused();
    }
}

} // namespace

Result<std::filesystem::path>
find_frontend_root(const std::optional<std::filesystem::path>& resource_dir,
                   const std::optional<std::filesystem::path>& executable) {
    if (resource_dir) {
        for (const char* sub : {"_up_", "", "frontend", "dist"}) {
            std::filesystem::path candidate = *sub ? *resource_dir / sub : *resource_dir;
            if (has_index(candidate))
                return candidate;
        }
    }
    if (executable && !executable->empty()) {
        std::filesystem::path p = *executable;
        for (;;) {
            if (has_index(p))
                return p;
            std::filesystem::path parent = p.parent_path();
            if (parent.empty() || parent == p)
                break;
            p = std::move(parent);
        }
    }
    return fail(k_root_missing);
}

void set_connection_limits(const ConnectionLimits& limits) {
    auto next = std::make_shared<ConnectionLimits>(limits);
    next->max_connections = std::max(1, limits.max_connections);
    g_limits.store(std::move(next));
}

ConnectionLimits connection_limits() {
    return *g_limits.load();
}

EvictionRule eviction_rule() {
    const ConnectionLimits limits = connection_limits();
    return {limits.wait_grace, k_silent_grace_factor, k_slow_grace, limits.stall_allowance};
}

int open_connections() {
    return connections().open();
}

void apply_no_cache(http::response_header<>& response) {
    response.set(http::field::cache_control, "no-store, no-cache, must-revalidate, max-age=0");
    response.set(http::field::pragma, "no-cache");
    response.set(http::field::expires, "0");
}

api::Response no_api_reply() {
    api::Response res(http::status::internal_server_error, 11);
    res.body() = k_no_api_reply_text;
    res.prepare_payload();
    apply_no_cache(res);
    return res;
}

asio::awaitable<ServerReply> handle(api::Request& request, StaticFiles files) {
    if (request.path.starts_with("/api/")) {
        std::optional<api::Response> routed = co_await api::route(request);
        if (!routed)
            co_return no_api_reply();
        apply_no_cache(*routed);
        if (request.file_reply && routed->result() == http::status::ok) {
            FileResponse file(std::move(routed->base()));
            file.body().fd = std::make_shared<const UniqueFd>(std::move(request.file_reply->fd));
            file.body().length = request.file_reply->length;
            file.content_length(file.body().length);
            co_return file;
        }
        co_return std::move(*routed);
    }
    static const beast::http::fields k_no_headers;
    if (!api::host_allowed(request.headers ? *request.headers : k_no_headers, request.authority)) {
        // A name rebound to the loopback address must not read the page files either.
        static log_init::RateLimitedWarning refused(
            k_log_target, "static_server: rejected non-loopback Host on a page path");
        refused.hit();
        api::Response forbidden =
            api::text_response(http::status::forbidden, api::k_forbidden_text);
        apply_no_cache(forbidden);
        co_return forbidden;
    }
    ServerReply reply = serve_static(request, files);
    std::visit([](auto& res) { apply_no_cache(res); }, reply);
    static std::atomic_flag first_served;
    startup_marks::mark_once(first_served, "first page file served");
    co_return reply;
}

Result<ServerAddress> start(const std::optional<std::filesystem::path>& resource_dir,
                            const std::optional<std::filesystem::path>& executable) {
    auto root = find_frontend_root(resource_dir, executable);
    if (!root)
        return fail(root.error());
    startup_marks::mark("page folder found");
    log_init::info("static_server", "serving frontend", {{"root", root->string()}});

    raise_descriptor_limit();
    map_large_blocks();
    auto& rt = rt::runtime();
    tcp::acceptor acceptor(rt.io());
    beast::error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec)
        set_cloexec(acceptor.native_handle());
    if (!ec)
        acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (!ec)
        acceptor.listen(k_listen_backlog, ec);
    if (ec)
        return fail("static_server: bind 127.0.0.1:0 failed: " + ec.message());
    // Connections that have sent nothing wait in the kernel, not in the cap.
    int defer = static_cast<int>(k_defer_accept.count());
    if (::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer,
                     sizeof defer) != 0) {
        debug_plain("static_server: TCP_DEFER_ACCEPT refused (" +
                    std::error_code(errno, std::generic_category()).message() +
                    "); silent connections count against the cap");
    }
    acceptor.non_blocking(true, ec);
    if (ec)
        return fail("static_server: set_nonblocking failed: " + ec.message());
    tcp::endpoint local = acceptor.local_endpoint(ec);
    if (ec)
        return fail("static_server: local_addr failed: " + ec.message());

    ServerAddress address{"http://127.0.0.1:" + std::to_string(local.port()), local.port()};
    log_init::info("static_server", "bound", {{"url", address.url}, {"port", address.port}});
    startup_marks::mark("server bound");
    api::token::publish_discovery_file(address.url, address.port);
    startup_marks::mark("discovery file written");
    // Temporary siblings of state files whose writers were killed before their rename.
    if (std::size_t removed = api::files::sweep_data_folder(); removed > 0)
        log_init::info("static_server", "removed stray temporary files", {{"count", removed}});
    startup_marks::mark("data folder tidied");
    api::token::keep_discovery_file(address.url, address.port);

    StaticFiles files(*root, api::token::zelvora_dir());
    rt.spawn(close_unused_files(files));
    g_fd_connections = connections_for_descriptors();
    // The loop runs on its acceptor's own context: an acceptor driven from another thread's
    // context races that context's teardown at exit.
    auto acceptor_ex = acceptor.get_executor();
    rt.spawn(acceptor_ex, accept_loop(std::move(acceptor), std::move(files)));
    return address;
}

void delete_discovery_file() {
    api::token::withdraw_discovery_file();
}

} // namespace zelvora_lab::static_server
