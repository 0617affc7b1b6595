#include "server/connection_body.hpp"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <memory>
#include <span>
#include <string_view>

#include "server/static_server.hpp"
#include "util/text.hpp"

namespace zelvora_lab::static_server {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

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

// True when the Content-Type names JSON: "application/json", or a type ending in "+json", with
// any parameters.
bool names_json(std::string_view type) {
    type = util::trim_ascii_blanks(type.substr(0, type.find(';')));
    constexpr std::string_view k_suffix = "+json";
    return iequals(type, "application/json") ||
           (type.size() > k_suffix.size() &&
            iequals(type.substr(type.size() - k_suffix.size()), k_suffix));
}

} // namespace

ConnectionBody::ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                               http::request_parser<http::buffer_body>& parser,
                               Connection& connection, Deadline& deadline)
    : m_stream(stream), m_buffer(buffer), m_parser(parser), m_connection(connection),
      m_deadline(deadline) {
    const auto& head = parser.get();
    auto expect = head.find(http::field::expect);
    m_expects_continue =
        head.version() >= 11 && expect != head.end() && iequals(expect->value(), "100-continue");
    auto type = head.find(http::field::content_type);
    m_sent_as_json = type != head.end() && names_json(type->value());
}

asio::awaitable<api::BodyOutcome> ConnectionBody::collect(std::uint64_t cap) {
    api::BodyOutcome out;
    // The body's memory is taken from the server-wide budget before it is read, and held
    // until this request's reply is sent. Bodies of the routes with the default cap are the
    // small ones that may use the budget's reserve.
    m_lease.set_small(cap <= api::k_default_body_cap);
    if (auto len = m_parser.content_length(); len && *len <= cap) {
        // A body sent as JSON takes the share of its parse along when that could ever fit, so a
        // client that must retry learns it before it sends a byte of the body.
        const std::uint64_t parse = m_sent_as_json ? *len * api::k_json_bytes_per_byte : 0;
        const bool with_parse = parse > 0 && *len + parse <= m_lease.room_alone();
        if (with_parse ? !m_lease.grow_to(*len + parse, false) : !m_lease.grow_to(*len)) {
            out.kind = api::BodyOutcome::Kind::busy;
            co_return out;
        }
        if (with_parse)
            m_parse_share = parse;
        out.bytes.reserve(static_cast<std::size_t>(*len));
    }
    bool busy = false;
    const api::PieceSink keep = [&](std::string_view piece) -> asio::awaitable<bool> {
        if (out.bytes.size() + piece.size() > out.bytes.capacity()) {
            // A body of unknown length grows the string: the budget covers what it reserves.
            std::size_t next = std::max(out.bytes.capacity() * 2, out.bytes.size() + piece.size());
            if (!m_lease.grow_to(next)) {
                busy = true;
                co_return false;
            }
            out.bytes.reserve(next);
        }
        out.bytes.append(piece);
        co_return true;
    };
    auto scratch = std::make_unique_for_overwrite<char[]>(k_piece);
    co_await read_to_end(cap, std::span(scratch.get(), k_piece), false, keep, out);
    if (busy) {
        out.kind = api::BodyOutcome::Kind::busy;
        out.bytes.clear();
    }
    co_return out;
}

asio::awaitable<api::BodyOutcome> ConnectionBody::stream(std::uint64_t cap,
                                                         const api::PieceSink& sink) {
    api::BodyOutcome out;
    auto scratch = std::make_unique_for_overwrite<char[]>(k_stream_piece);
    co_await read_to_end(cap, std::span(scratch.get(), k_stream_piece), true, sink, out);
    co_return out;
}

asio::awaitable<void> ConnectionBody::read_to_end(std::uint64_t cap, std::span<char> buffer,
                                                  bool gather, const api::PieceSink& take,
                                                  api::BodyOutcome& out) {
    std::size_t filled = 0;
    while (!m_parser.is_done()) {
        beast::error_code ec;
        std::size_t n = co_await read_piece(buffer.data() + filled,
                                            std::min(k_piece, buffer.size() - filled), ec);
        if (ec) {
            m_failed = true;
            out.kind = api::BodyOutcome::Kind::failed;
            out.error = ec.message();
            co_return;
        }
        out.received += n;
        if (out.received > cap) {
            out.kind = api::BodyOutcome::Kind::too_large;
            out.bytes.clear();
            co_return;
        }
        filled += n;
        if (filled > 0 && (!gather || filled == buffer.size() || m_parser.is_done())) {
            if (!co_await take(std::string_view(buffer.data(), filled))) {
                out.kind = api::BodyOutcome::Kind::stopped;
                co_return;
            }
            filled = 0;
        }
    }
}

api::BodySource::Hold ConnectionBody::hold(std::uint64_t bytes) {
    // What the body took along for its parse is spent first.
    const std::uint64_t covered = std::min(bytes, m_parse_share);
    m_parse_share -= covered;
    bytes -= covered;
    if (bytes == 0)
        return Hold::held;
    const std::uint64_t total = m_lease.bytes() + bytes;
    if (m_lease.grow_to(total, false))
        return Hold::held;
    return total > m_lease.room_alone() ? Hold::never : Hold::busy;
}

bool ConnectionBody::drain_arrived() {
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

asio::awaitable<std::size_t> ConnectionBody::read_piece(char* buf, std::size_t size,
                                                        beast::error_code& ec) {
    if (m_expects_continue && !m_continue_sent) {
        m_continue_sent = true;
        static constexpr std::string_view k_continue = "HTTP/1.1 100 Continue\r\n\r\n";
        m_stream.expires_after(k_io_timeout);
        co_await asio::async_write(m_stream, asio::buffer(k_continue),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return 0;
    }
    // While the cap is full, a body must keep up with the floor rate on average, counting only
    // the time spent waiting for its bytes (not the handler's work between pieces): slower, it
    // may be closed to make room for another client. Without pressure it is cut only once it has
    // made no progress for the stall cut, so a slow upload alone arrives whole. Each read takes
    // what has come, so that every byte counts as progress.
    using clock = std::chrono::steady_clock;
    const auto now = clock::now();
    // The cut cancels the read and leaves the socket open, so the 400 still reaches the client
    // (the stream's own time limit would close it).
    m_stream.expires_after(k_io_timeout);
    bool cut_off = false;
    m_deadline.set(now + connection_limits().stall_cut, [this, &cut_off] {
        cut_off = true;
        beast::error_code ignored;
        m_stream.socket().cancel(ignored);
    });
    m_connection.set_authorised(true); // a handler reads the body only past the gate
    m_connection.start_transfer(Activity::body, now);
    m_connection.set_pace(m_pace.behind_from(now), now);
    auto& body = m_parser.get().body();
    body.data = buf;
    body.size = size;
    co_await http::async_read_some(m_stream, m_buffer, m_parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
    m_deadline.clear();
    if (cut_off && ec == asio::error::operation_aborted) {
        m_failed = true;
        ec = beast::error::timeout;
    }
    m_connection.set_activity(Activity::handling);
    m_pace.waited += clock::now() - now;
    if (ec == http::error::need_buffer)
        ec = {};
    std::size_t got = size - body.size;
    body.data = nullptr;
    body.size = 0;
    m_pace.bytes += got;
    co_return got;
}

asio::awaitable<void> ConnectionLink::closed() {
    auto& socket = m_stream.socket();
    for (;;) {
        beast::error_code ec;
        if (m_buffer.size() >= k_header_limit) {
            asio::steady_timer never(socket.get_executor(), asio::steady_timer::time_point::max());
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

} // namespace zelvora_lab::static_server
