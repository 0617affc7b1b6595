#include "server/static_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "api/file_write.hpp"
#include "api/token.hpp"
#include "log/log_init.hpp"
#include "log/startup_marks.hpp"
#include "rt/runtime.hpp"
#include "server/body_budget.hpp"
#include "server/connection_table.hpp"
#include "util/atomic_file.hpp"
#include "util/home.hpp"
#include "util/json.hpp"
#include "util/url.hpp"
#include "zelvora_lab/version.hpp"

namespace zelvora_lab::static_server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr const char* k_log_target = "zelvora_lab::static_server";
constexpr const char* k_token_target = "zelvora_lab::api::token";
constexpr const char* k_root_missing =
    "static_server: could not locate frontend root (no index.html in resource_dir or any ancestor "
    "of current_exe)";

std::atomic<int> g_max_connections{k_max_connections};
std::atomic<std::int64_t> g_idle_ms{std::chrono::milliseconds(k_idle_timeout).count()};
std::atomic<std::int64_t> g_head_ms{std::chrono::milliseconds(k_head_timeout).count()};
std::atomic<std::int64_t> g_body_grace_ms{std::chrono::milliseconds(k_body_grace).count()};

void debug_plain(const std::string& text) {
    log_init::plain(log_init::Level::debug, k_log_target, text);
}

bool has_index(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::exists(dir / "index.html", ec);
}

void set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// "Tue, 15 Dec 2026 07:54:29 GMT", rebuilt at most once a second per thread. Written by hand:
// strftime's day and month names follow the process locale, which the GUI toolkit changes.
std::string_view http_date() {
    thread_local std::time_t cached_at = -1;
    thread_local char text[32];
    std::time_t now = std::time(nullptr);
    if (now != cached_at) {
        static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::tm tm{};
        ::gmtime_r(&now, &tm);
        std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                      tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
        cached_at = now;
    }
    return text;
}

void write_discovery_file(const std::string& url, std::uint16_t port,
                          std::optional<std::filesystem::path> dir = api::token::zelvora_dir()) {
    auto warn = [](const std::string& text) {
        log_init::plain(log_init::Level::warn, k_token_target, text);
    };
    if (!dir) {
        warn("api token: no HOME; cannot write api-port.json");
        return;
    }
    std::error_code ec = util::create_private_dirs(*dir, *dir);
    if (ec) {
        warn("api token: create_dir_all failed: " + ec.message());
        return;
    }
    auto token = api::token::token();
    startup_marks::mark("api token made");
    if (!token) {
        // Publishing a token the gate would not accept helps no one.
        warn("api token: no API token; not writing api-port.json: " + token.error());
        return;
    }
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    nlohmann::json record = {
        {"at", seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds)},
        {"pid", static_cast<std::uint32_t>(::getpid())},
        {"port", port},
        {"token", *token},
        {"url", url},
        {"version", k_version},
    };
    // A plain ".tmp" sibling is a leftover of an older, interrupted write: remove it, never
    // follow it.
    auto stale = *dir / api::token::k_discovery_file;
    stale += ".tmp";
    (void)::unlink(stale.c_str());
    auto failed = util::write_file_atomic(*dir / api::token::k_discovery_file, record.dump(), 0600);
    if (failed) {
        using Stage = util::AtomicWriteError::Stage;
        warn((failed->stage == Stage::rename     ? "api token: rename failed: "
              : failed->stage == Stage::sync_dir ? "api token: folder sync failed: "
                                                 : "api token: write tmp failed: ") +
             failed->text);
    }
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Writes a warning at most once every few seconds, with the number of occurrences since the
// last one, so a fault that repeats per request cannot flood the log.
class RateLimitedWarning {
public:
    explicit RateLimitedWarning(std::string text) : m_text(std::move(text)) {}
    void hit(std::string_view detail = {}) {
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        auto last = m_last.load(std::memory_order_relaxed);
        std::uint64_t count = m_count.fetch_add(1, std::memory_order_relaxed) + 1;
        if (last != 0 && now - last < std::chrono::steady_clock::duration(k_warn_every).count())
            return;
        if (!m_last.compare_exchange_strong(last, now, std::memory_order_relaxed))
            return;
        m_count.fetch_sub(count, std::memory_order_relaxed);
        log_init::plain(log_init::Level::warn, k_log_target,
                        fmt::format("{}{} ({} times)", m_text, detail, count));
    }

private:
    static constexpr std::chrono::seconds k_warn_every{10};
    std::string m_text;
    std::atomic<std::chrono::steady_clock::rep> m_last{0};
    std::atomic<std::uint64_t> m_count{0};
};

RateLimitedWarning g_fd_warning("static_server: out of file descriptors");

// 503 for a request the server cannot take on now, for want of a resource that comes back.
api::Response busy_reply(std::string_view why) {
    api::Response res =
        api::text_response(http::status::service_unavailable, fmt::format("busy: {}", why));
    res.set(http::field::retry_after, "1");
    return res;
}

// Reads a whole open file of a known size.
std::optional<std::string> read_all(int fd, std::uint64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

// A page document that carries the style-nonce placeholder, with a fresh nonce filled in; none
// for any other file, which is then sent from disk as it is. The filled document is always sent
// whole: each reply has its own nonce, so byte ranges of two replies would not fit together.
std::optional<api::Response> filled_document(const StaticFiles::Found& found) {
    if (content_type_for(found.name) != "text/html" || found.size > k_nonce_fill_limit)
        return std::nullopt;
    auto bytes = read_all(found.fd->get(), found.size);
    if (!bytes) {
        return api::text_response(http::status::internal_server_error,
                                  "could not read " + found.name);
    }
    if (bytes->find(k_style_nonce_placeholder) == std::string::npos)
        return std::nullopt;
    auto nonce = make_style_nonce();
    if (!nonce) {
        // A guessable nonce would be worse than none: refuse the document.
        return api::text_response(http::status::internal_server_error,
                                  "no nonce for the page document: " + nonce.error());
    }
    fill_style_nonce(*bytes, *nonce);
    return api::bytes_response(std::move(*bytes), "text/html");
}

Reply serve_static(const api::Request& req, const StaticFiles& files) {
    using http::status;
    if (req.method != http::verb::get && req.method != http::verb::head) {
        api::Response res = api::text_response(status::method_not_allowed, "method not allowed");
        res.set(http::field::allow, "GET,HEAD");
        return res;
    }
    auto found = files.open(req.path);
    if (!found && found.error() == StaticFiles::Miss::no_descriptors) {
        g_fd_warning.hit();
        return busy_reply("out of file descriptors");
    }
    if (!found)
        return api::text_response(status::not_found, "not found");
    if (auto document = filled_document(*found))
        return std::move(*document);

    RangeRequest range;
    const auto& headers = *req.headers;
    if (auto it = headers.find(http::field::range);
        it != headers.end() && headers.find(http::field::if_range) == headers.end()) {
        // Without validators an If-Range can never be confirmed, so it always gets the whole file.
        range = parse_range(it->value(), found->size);
    }
    if (range.kind == RangeRequest::Kind::unsatisfiable) {
        api::Response res =
            api::text_response(status::range_not_satisfiable, "range not satisfiable");
        res.set(http::field::content_range, fmt::format("bytes */{}", found->size));
        return res;
    }
    FileResponse res(status::ok, 11);
    res.set(http::field::content_type, content_type_for(found->name));
    res.set(http::field::accept_ranges, "bytes");
    std::uint64_t offset = 0, length = found->size;
    if (range.kind == RangeRequest::Kind::partial) {
        offset = range.range.first;
        length = range.range.length;
        res.result(status::partial_content);
        res.set(http::field::content_range,
                fmt::format("bytes {}-{}/{}", offset, offset + length - 1, found->size));
    }
    res.body().fd = std::move(found->fd);
    res.body().offset = offset;
    res.body().length = length;
    res.content_length(length);
    return res;
}

// The body of one request as the gate's handlers collect it.
class ConnectionBody final : public api::BodySource {
public:
    ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                   http::request_parser<http::buffer_body>& parser, Connection& connection)
        : m_stream(stream), m_buffer(buffer), m_parser(parser), m_connection(connection) {
        const auto& head = parser.get();
        auto expect = head.find(http::field::expect);
        m_expects_continue = head.version() >= 11 && expect != head.end() &&
                             iequals(expect->value(), "100-continue");
    }

    asio::awaitable<api::BodyOutcome> collect(std::uint64_t cap) override {
        api::BodyOutcome out;
        // The body's memory is taken from the server-wide budget before it is read, and held
        // until this request's reply is sent. Bodies of the routes with the default cap are the
        // small ones that may use the budget's reserve.
        m_lease.set_small(cap <= api::k_default_body_cap);
        if (auto len = m_parser.content_length(); len && *len <= cap) {
            if (!m_lease.grow_to(*len)) {
                out.kind = api::BodyOutcome::Kind::busy;
                co_return out;
            }
            out.bytes.reserve(static_cast<std::size_t>(*len));
        }
        auto scratch = std::make_unique_for_overwrite<char[]>(k_piece);
        while (!m_parser.is_done()) {
            beast::error_code ec;
            std::size_t n = co_await read_piece(scratch.get(), k_piece, ec);
            if (ec) {
                m_failed = true;
                out.kind = api::BodyOutcome::Kind::failed;
                out.error = ec.message();
                co_return out;
            }
            out.received += n;
            if (out.received > cap) {
                out.kind = api::BodyOutcome::Kind::too_large;
                out.bytes.clear();
                co_return out;
            }
            if (out.bytes.size() + n > out.bytes.capacity()) {
                // A body of unknown length grows the string: the budget covers what it reserves.
                std::size_t next = std::max(out.bytes.capacity() * 2, out.bytes.size() + n);
                if (!m_lease.grow_to(next)) {
                    out.kind = api::BodyOutcome::Kind::busy;
                    out.bytes.clear();
                    co_return out;
                }
                out.bytes.reserve(next);
            }
            out.bytes.append(scratch.get(), n);
        }
        co_return out;
    }

    asio::awaitable<api::BodyOutcome> stream(std::uint64_t cap,
                                             const api::PieceSink& sink) override {
        api::BodyOutcome out;
        auto scratch = std::make_unique_for_overwrite<char[]>(k_stream_piece);
        std::size_t filled = 0;
        while (!m_parser.is_done()) {
            beast::error_code ec;
            std::size_t n = co_await read_piece(scratch.get() + filled,
                                                std::min(k_piece, k_stream_piece - filled), ec);
            if (ec) {
                m_failed = true;
                out.kind = api::BodyOutcome::Kind::failed;
                out.error = ec.message();
                co_return out;
            }
            out.received += n;
            if (out.received > cap) {
                out.kind = api::BodyOutcome::Kind::too_large;
                co_return out;
            }
            filled += n;
            if (filled > 0 && (filled == k_stream_piece || m_parser.is_done())) {
                if (!co_await sink(std::string_view(scratch.get(), filled))) {
                    out.kind = api::BodyOutcome::Kind::stopped;
                    co_return out;
                }
                filled = 0;
            }
        }
        co_return out;
    }

    Hold hold(std::uint64_t bytes) override {
        const std::uint64_t total = m_lease.bytes() + bytes;
        if (m_lease.grow_to(total, false))
            return Hold::held;
        return total > m_lease.room_alone() ? Hold::never : Hold::busy;
    }
    std::optional<std::uint64_t> room_alone() const override { return m_lease.room_alone(); }

    /// Drops the rest of the body when all of it has arrived already (with the head, or waiting
    /// in the socket) and it is small; false when the connection cannot be kept: more is still
    /// to come, a read failed, or the client still waits for "100 Continue". Never waits: a
    /// refused request whose body is still on its way is answered at once and its connection
    /// closed, so no client can hold a connection by sending a body no one reads.
    bool drain_arrived() {
        if (m_failed || (m_expects_continue && !m_continue_sent))
            return false;
        auto scratch = std::make_unique_for_overwrite<char[]>(k_piece);
        std::uint64_t dropped = 0;
        auto& socket = m_stream.socket();
        for (;;) {
            while (!m_parser.is_done() && m_buffer.size() > 0) {
                beast::error_code ec;
                auto& body = m_parser.get().body();
                body.data = scratch.get();
                body.size = k_piece;
                std::size_t used = m_parser.put(m_buffer.data(), ec);
                m_buffer.consume(used);
                const std::size_t got = k_piece - body.size;
                body.data = nullptr;
                body.size = 0;
                dropped += got;
                if (ec == http::error::need_buffer)
                    ec = {};
                if (ec == http::error::need_more)
                    break;
                if (ec || dropped > k_drain_limit)
                    return false;
                if (used == 0 && got == 0)
                    break;
            }
            if (m_parser.is_done())
                return true;
            beast::error_code ec;
            std::size_t ready = socket.available(ec);
            if (ec || ready == 0 || m_buffer.size() >= k_header_limit)
                return false;
            std::size_t n =
                socket.read_some(m_buffer.prepare(std::min<std::size_t>(ready, k_piece)), ec);
            if (ec)
                return false;
            m_buffer.commit(n);
        }
    }

private:
    static constexpr std::size_t k_piece = 64 * 1024;
    // A streamed body goes on in pieces this large, so each hand-over to the sink (a disk
    // write on the blocking pool) carries enough bytes to be worth its round trip.
    static constexpr std::size_t k_stream_piece = 1024 * 1024;

    asio::awaitable<std::size_t> read_piece(char* buf, std::size_t size, beast::error_code& ec) {
        if (m_expects_continue && !m_continue_sent) {
            m_continue_sent = true;
            static constexpr std::string_view k_continue = "HTTP/1.1 100 Continue\r\n\r\n";
            m_stream.expires_after(k_io_timeout);
            co_await asio::async_write(m_stream, asio::buffer(k_continue),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return 0;
        }
        // A body must keep up with the floor rate once its first seconds are over, counting
        // only the time spent waiting for its bytes (not the handler's work between pieces):
        // slower, it may be closed to make room for another client from the moment it falls
        // behind, and it is cut once it is a grace period behind.
        using clock = std::chrono::steady_clock;
        const auto now = clock::now();
        const auto earned = std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(static_cast<double>(m_received) / k_body_floor_rate));
        const auto cut_in = std::chrono::milliseconds(g_body_grace_ms.load()) + earned - m_waited;
        if (cut_in <= clock::duration::zero()) {
            m_failed = true;
            ec = beast::error::timeout;
            co_return 0;
        }
        // The cut cancels the read and leaves the socket open, so the 400 still reaches the client
        // (the stream's own time limit would close it).
        m_stream.expires_after(k_io_timeout);
        asio::steady_timer cut(m_stream.get_executor(), now + cut_in);
        // 1 while the read runs, 2 once the cut has cancelled it, 0 after: a timer that fires
        // as the read completes touches nothing of a read that is over.
        auto cut_state = std::make_shared<int>(1);
        cut.async_wait([this, cut_state](const beast::error_code& timer_ec) {
            if (!timer_ec && *cut_state == 1) {
                *cut_state = 2;
                beast::error_code ignored;
                m_stream.socket().cancel(ignored);
            }
        });
        m_connection.evictable_from(now + std::max({clock::duration(k_slow_body_grace) - m_waited,
                                                    earned - m_waited, clock::duration::zero()}));
        auto& body = m_parser.get().body();
        body.data = buf;
        body.size = size;
        co_await http::async_read(m_stream, m_buffer, m_parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
        const bool cut_off = *cut_state == 2;
        *cut_state = 0;
        cut.cancel();
        if (cut_off && ec == asio::error::operation_aborted) {
            m_failed = true;
            ec = beast::error::timeout;
        }
        m_connection.not_evictable();
        m_waited += clock::now() - now;
        if (ec == http::error::need_buffer)
            ec = {};
        std::size_t got = size - body.size;
        body.data = nullptr;
        body.size = 0;
        m_received += got;
        co_return got;
    }

    beast::tcp_stream& m_stream;
    beast::flat_buffer& m_buffer;
    http::request_parser<http::buffer_body>& m_parser;
    bool m_expects_continue = false;
    bool m_continue_sent = false;
    bool m_failed = false;
    Connection& m_connection;
    std::uint64_t m_received = 0;                   // body bytes read so far
    std::chrono::steady_clock::duration m_waited{}; // time spent waiting for them
    BodyLease m_lease;
};

// The client's side of one connection while a handler waits on it. The wait reads the socket,
// so it sees the end of the stream the moment the client closes; what the client sends meanwhile
// (a pipelined request, a body not read yet) goes into the connection's buffer, where the
// parser finds it afterwards, up to the size of a request head. Past that the wait stops reading
// and lasts until it is cancelled.
class ConnectionLink final : public api::ClientLink {
public:
    ConnectionLink(beast::tcp_stream& stream, beast::flat_buffer& buffer)
        : m_stream(stream), m_buffer(buffer) {}

    asio::awaitable<void> closed() override {
        auto& socket = m_stream.socket();
        for (;;) {
            beast::error_code ec;
            if (m_buffer.size() >= k_header_limit) {
                asio::steady_timer never(socket.get_executor(),
                                         asio::steady_timer::time_point::max());
                co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                co_return;
            }
            std::size_t n = co_await socket.async_read_some(
                m_buffer.prepare(std::min<std::size_t>(4096, k_header_limit - m_buffer.size())),
                asio::redirect_error(asio::use_awaitable, ec));
            m_buffer.commit(n);
            if (ec) // the end of the stream, a reset, or the wait was cancelled
                co_return;
        }
    }

private:
    beast::tcp_stream& m_stream;
    beast::flat_buffer& m_buffer;
};

// Writes a whole message, or what a serializer has left of one.
template <typename Message>
asio::awaitable<beast::error_code> write_message(beast::tcp_stream& stream, Message& msg) {
    beast::error_code ec;
    stream.expires_after(k_io_timeout);
    co_await http::async_write(stream, msg, asio::redirect_error(asio::use_awaitable, ec));
    // A reply that closes the connection reports the end of the stream: that is no failure.
    if (ec == http::error::end_of_stream)
        ec = {};
    co_return ec;
}

// Sends the body of a file reply with sendfile(2): the bytes go from the page cache to the socket
// without passing through this process. Returns none, having sent nothing, when the file system
// does not support it.
asio::awaitable<std::optional<beast::error_code>>
send_file_body(beast::tcp_stream& stream, const FileRangeBody::value_type& body) {
    auto& socket = stream.socket();
    off_t offset = static_cast<off_t>(body.offset);
    std::uint64_t left = body.length;
    bool sent_any = false;
    while (left > 0) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, k_sendfile_chunk));
        ssize_t n = ::sendfile(socket.native_handle(), body.fd->get(), &offset, want);
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            sent_any = true;
            continue;
        }
        if (n == 0)
            co_return beast::error_code(EIO, boost::system::system_category()); // shrank
        int err = errno;
        if (err == EINTR)
            continue;
        if (!sent_any && (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP))
            co_return std::nullopt;
        if (err != EAGAIN)
            co_return beast::error_code(err, boost::system::system_category());
        // The socket buffer is full: wait until it drains, at most the write time limit.
        beast::error_code ec;
        asio::steady_timer watchdog(socket.get_executor(), k_io_timeout);
        watchdog.async_wait([&socket](const beast::error_code& timer_ec) {
            if (!timer_ec)
                socket.cancel();
        });
        co_await socket.async_wait(tcp::socket::wait_write,
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (watchdog.cancel() == 0 && ec == asio::error::operation_aborted) {
            ec = beast::error::timeout;
        }
        if (ec)
            co_return ec;
    }
    co_return beast::error_code{};
}

// Puts as much of a file reply's head into the socket as fits now, without a round of the
// scheduler. The head goes as a segment of its own: marked MSG_MORE, to be joined to the start of
// the body, it cost the kernel about an eighth more system time per reply at 64 connections
// (measured) than the small segment does.
void send_head_ahead(tcp::socket& socket, http::response_serializer<FileRangeBody>& serializer) {
    beast::error_code ec;
    ssize_t sent = -1;
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
        std::array<iovec, 16> iov{};
        std::size_t count = 0;
        for (auto piece : beast::buffers_range_ref(buffers)) {
            if (count == iov.size())
                break;
            iov[count++] = {const_cast<void*>(piece.data()), piece.size()};
        }
        msghdr msg{};
        msg.msg_iov = iov.data();
        msg.msg_iovlen = count;
        sent = ::sendmsg(socket.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
    // Whatever did not go (a full socket buffer, an error) is left to the ordinary write.
    if (!ec && sent > 0)
        serializer.consume(static_cast<std::size_t>(sent));
}

asio::awaitable<beast::error_code> write_reply(beast::tcp_stream& stream, Reply& reply,
                                               unsigned version, bool keep_alive, bool head_only) {
    if (auto* res = std::get_if<api::Response>(&reply)) {
        res->version(version);
        res->keep_alive(keep_alive);
        res->set(http::field::date, http_date());
        // A reply to HEAD keeps its Content-Length but sends no body.
        if (head_only)
            res->body().clear();
        co_return co_await write_message(stream, *res);
    }
    auto& res = std::get<FileResponse>(reply);
    res.version(version);
    res.keep_alive(keep_alive);
    res.set(http::field::date, http_date());
    if (head_only)
        res.body().length = 0;

    http::response_serializer<FileRangeBody> serializer(res);
    serializer.split(true);
    if (res.body().length > 0)
        send_head_ahead(stream.socket(), serializer);
    beast::error_code ec;
    if (!serializer.is_header_done()) {
        stream.expires_after(k_io_timeout);
        co_await http::async_write_header(stream, serializer,
                                          asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec == http::error::end_of_stream)
        ec = {};
    if (ec || res.body().length == 0)
        co_return ec;
    if (auto sent = co_await send_file_body(stream, res.body()))
        co_return *sent;
    // No sendfile here: the body writer reads the file piece by piece instead.
    co_return co_await write_message(stream, serializer);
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

// Ends a connection that waits too long for its next request. One timer serves all of a
// connection's waits: each wait only sets its deadline, and the timer, armed for an earlier
// wait, sleeps on to the deadline when it fires before it. So a request arms and cancels no
// timer of its own (on a worker whose only connection it is, that is a system call each time).
// Used on the connection's own executor only.
class IdleWatch {
public:
    explicit IdleWatch(tcp::socket& socket) : m_state(std::make_shared<State>(socket)) {}
    ~IdleWatch() { m_state->timer.cancel(); }
    IdleWatch(const IdleWatch&) = delete;
    IdleWatch& operator=(const IdleWatch&) = delete;

    /// Starts a wait: the socket's pending operations are cancelled `limit` from now.
    void begin(std::chrono::milliseconds limit) {
        State& s = *m_state;
        s.deadline = std::chrono::steady_clock::now() + limit;
        s.waiting = true;
        s.expired = false;
        if (!s.armed || s.timer.expiry() > s.deadline)
            arm(m_state);
    }
    /// Ends the wait; true when its time ran out.
    bool end() {
        m_state->waiting = false;
        return m_state->expired;
    }

private:
    struct State {
        explicit State(tcp::socket& s) : socket(s), timer(s.get_executor()) {}
        tcp::socket& socket;
        asio::steady_timer timer;
        std::chrono::steady_clock::time_point deadline;
        bool waiting = false;
        bool armed = false;
        bool expired = false;
        std::uint64_t generation = 0; // tells a superseded timer wait from the current one
    };

    static void arm(const std::shared_ptr<State>& state) {
        State& s = *state;
        s.timer.expires_at(s.deadline);
        s.armed = true;
        std::uint64_t generation = ++s.generation;
        s.timer.async_wait([weak = std::weak_ptr<State>(state), generation](beast::error_code ec) {
            auto state = weak.lock();
            if (!state || state->generation != generation)
                return;
            State& s = *state;
            s.armed = false;
            if (ec || !s.waiting)
                return; // the next wait arms it again
            if (std::chrono::steady_clock::now() < s.deadline) {
                arm(state);
                return;
            }
            s.expired = true;
            s.socket.cancel(ec);
        });
    }

    std::shared_ptr<State> m_state;
};

// Waits for the next request head: up to the idle limit for its first byte, then up to the head
// limit for the rest. The connection counts as waiting meanwhile, so it may be closed to make room.
asio::awaitable<beast::error_code> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             http::request_parser<http::buffer_body>& parser,
                                             Connection& connection, IdleWatch& idle) {
    const ConnectionLimits limits = connection_limits();
    beast::error_code ec;
    connection.begin_wait();
    if (buffer.size() == 0) {
        idle.begin(limits.idle_timeout);
        std::size_t n = co_await stream.socket().async_read_some(
            buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
        if (idle.end() && ec == asio::error::operation_aborted)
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
    beast::flat_buffer buffer;
    IdleWatch idle(stream.socket());
    for (;;) {
        http::request_parser<http::buffer_body> parser;
        parser.header_limit(k_header_limit);
        parser.body_limit(boost::none); // the /api gate applies the caps of its routes
        beast::error_code ec = co_await read_head(stream, buffer, parser, *connection, idle);
        if (ec == http::error::end_of_stream)
            co_return; // closed between requests
        if (ec) {
            if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
                api::Response bad = api::text_response(http::status::bad_request, "bad request");
                apply_no_cache(bad);
                Reply reply = std::move(bad);
                co_await write_reply(stream, reply, 11, false, false);
            }
            debug_plain("static_server: connection ended: " + ec.message());
            co_return;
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
        ConnectionBody body(stream, buffer, parser, *connection);
        if (!parser.is_done())
            request.body = &body;
        ConnectionLink link(stream, buffer);
        request.client = &link;

        Reply reply = co_await handle(request, files);

        bool keep_alive = head.keep_alive();
        bool body_left = !parser.is_done();
        if (body_left && keep_alive)
            keep_alive = body.drain_arrived();
        ec = co_await write_reply(stream, reply, head.version(), keep_alive,
                                  head.method() == http::verb::head);
        if (ec) {
            debug_plain("static_server: connection ended: " + ec.message());
            co_return;
        }
        if (!keep_alive) {
            if (!parser.is_done()) {
                // Bytes no one will read: the connection may make room for another client.
                connection->evictable_now();
                co_await linger(stream);
                connection->not_evictable();
            } else {
                stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            }
            co_return;
        }
    }
}

bool out_of_descriptors(const beast::error_code& ec) {
    return ec == beast::error_code(EMFILE, boost::system::system_category()) ||
           ec == beast::error_code(ENFILE, boost::system::system_category());
}

// Connections the descriptor limit leaves room for: each may hold a second descriptor at a time
// (the file it is sent, or a state file written for it), beside the kept page files and the
// process's own. Set at start, once the limit is raised.
std::atomic<int> g_fd_connections{INT_MAX};
constexpr rlim_t k_fd_reserve = 64;

int connections_for_descriptors() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return INT_MAX;
    rlim_t spare = lim.rlim_cur > k_open_file_cache_size + k_fd_reserve
                       ? lim.rlim_cur - k_open_file_cache_size - k_fd_reserve
                       : 2;
    return static_cast<int>(std::min<rlim_t>(spare / 2, INT_MAX));
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, StaticFiles files) {
    auto& rt = rt::runtime();
    auto& table = connections();
    static RateLimitedWarning accept_warning("static_server: accept error: ");
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        // Connections already picked for closing are on their way out: they leave room in the
        // cap. Their descriptors are still open, though: past the descriptor limit's share the
        // loop waits for them to go.
        for (;;) {
            const int open = table.open(), evicting = table.evicting();
            const bool over_cap = open - evicting >= g_max_connections.load();
            const bool over_fds = open >= g_fd_connections.load();
            if (!over_cap && !over_fds)
                break;
            if ((over_cap || evicting == 0) && table.evict_longest_waiting())
                continue;
            pause.expires_after(k_cap_poll);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        // Each connection lives on the next worker's context, served by that one thread.
        auto [ec, socket] =
            co_await acceptor.async_accept(rt.executor(), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            accept_warning.hit(ec.message());
            // Out of descriptors: an idle connection gives one back.
            bool freed = out_of_descriptors(ec) && table.evict_longest_waiting();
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

// The discovery file's record is this process's to keep while it serves: another instance that
// ends deletes the file it wrote, and one that crashed leaves a file naming a dead process; either
// way no agent could find this one. A check every second puts the record back. A live other
// instance's record stays (the newest instance owns the file), and once this process deleted
// its own on the way out, nothing is put back.
std::atomic<std::uint64_t> g_publication{0};
std::atomic<bool> g_discovery_withdrawn{false};
// Held from the check to the write, and while the record is withdrawn, so no check that saw
// the record still wanted can write it after the withdrawal.
std::mutex g_discovery_mutex;

} // namespace

bool discovery_needs_publishing(const std::filesystem::path& file) {
    // Only a missing record needs writing: one that cannot be opened or read now (out of
    // descriptors, say) is most likely still ours, and a write would fail the same way.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    UniqueFd owned(fd);
    std::string text(4096, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    auto record = util::parse_json(text);
    if (!record || !record->is_object())
        return true;
    auto pid = record->find("pid");
    if (pid == record->end() || !pid->is_number_unsigned())
        return true;
    auto owner = pid->get<std::uint64_t>();
    if (owner == static_cast<std::uint64_t>(::getpid()))
        return false;
    return owner == 0 || owner > INT32_MAX ||
           (::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH);
}

namespace {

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

asio::awaitable<void> keep_discovery_file(std::filesystem::path dir, std::string url,
                                          std::uint16_t port, std::uint64_t publication) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    for (;;) {
        tick.expires_after(k_discovery_check);
        co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
        if (g_publication.load() != publication || g_discovery_withdrawn.load())
            co_return;
        auto republished = co_await rt::runtime().spawn_blocking([&] {
            std::lock_guard lock(g_discovery_mutex);
            // A folder that is gone stays gone: it is not this check's to make again.
            std::error_code ec;
            if (!std::filesystem::is_directory(dir, ec) ||
                !discovery_needs_publishing(dir / api::token::k_discovery_file) ||
                g_discovery_withdrawn.load())
                return false;
            write_discovery_file(url, port, dir);
            return true;
        });
        if (republished && *republished)
            log_init::info("static_server", "discovery file published again", {{"port", port}});
    }
}

// Temporary siblings of state files whose writers were killed before their rename: removed at
// start from the data folder and each folder in it. So are the siblings that files-route writes
// cut short left in the user's folders, which the data folder's notes name.
void remove_stray_state_siblings() {
    auto dir = api::token::zelvora_dir();
    if (!dir)
        return;
    std::size_t removed = util::remove_stray_siblings_in(*dir);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(*dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
            removed += util::remove_stray_siblings_in(it->path());
    }
    removed += api::files::sweep_abandoned_writes();
    if (removed > 0)
        log_init::info("static_server", "removed stray temporary files", {{"count", removed}});
}

// Lets the process open as many descriptors as the system allows it: each connection, each
// file being served and each state file written holds one.
void raise_descriptor_limit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max)
        return;
    rlim_t before = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) == 0) {
        log_init::debug("static_server", "descriptor limit raised",
                        {{"from", static_cast<std::uint64_t>(before)},
                         {"to", static_cast<std::uint64_t>(lim.rlim_max)}});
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
    g_max_connections.store(std::max(1, limits.max_connections));
    g_idle_ms.store(limits.idle_timeout.count());
    g_head_ms.store(limits.head_timeout.count());
    g_body_grace_ms.store(limits.body_grace.count());
}

ConnectionLimits connection_limits() {
    return {g_max_connections.load(), std::chrono::milliseconds(g_idle_ms.load()),
            std::chrono::milliseconds(g_head_ms.load()),
            std::chrono::milliseconds(g_body_grace_ms.load())};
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

asio::awaitable<Reply> handle(api::Request& request, StaticFiles files) {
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
    Reply reply = serve_static(request, files);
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
    acceptor.non_blocking(true, ec);
    if (ec)
        return fail("static_server: set_nonblocking failed: " + ec.message());
    tcp::endpoint local = acceptor.local_endpoint(ec);
    if (ec)
        return fail("static_server: local_addr failed: " + ec.message());

    ServerAddress address{"http://127.0.0.1:" + std::to_string(local.port()), local.port()};
    log_init::info("static_server", "bound", {{"url", address.url}, {"port", address.port}});
    startup_marks::mark("server bound");
    write_discovery_file(address.url, address.port);
    startup_marks::mark("discovery file written");
    remove_stray_state_siblings();
    startup_marks::mark("data folder tidied");
    if (auto dir = api::token::zelvora_dir()) {
        g_discovery_withdrawn = false;
        rt.spawn(keep_discovery_file(*dir, address.url, address.port, ++g_publication));
    }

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
    std::lock_guard lock(g_discovery_mutex);
    g_discovery_withdrawn = true;
    api::token::delete_discovery_file();
}

} // namespace zelvora_lab::static_server
