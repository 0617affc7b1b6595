/*
 * Drives a loopback TCP socket directly and leaves only the parsing of replies to Beast. Bytes
 * received past the end of one reply stay in m_pending, where the next read_reply() or read_some()
 * takes them before touching the socket. That is what makes several replies on one connection
 * work. The two wait_closed calls look at the socket alone and ignore m_pending. A failed connect
 * leaves m_fd at -1, so callers check connected() first.
 */
#include "support/http_client.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zl_test {

namespace http = boost::beast::http;

RawClient::RawClient(std::uint16_t port, int receive_buffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // This has to precede connect(), because TCP settles its window scaling during the handshake.
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    // Turning off Nagle's algorithm sends small writes at once, so a request sent in pieces is not
    // held back waiting for acknowledgements.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_fd = fd;
}

RawClient::~RawClient() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; the default SIGPIPE
        // would end the test process.
        ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // The kernel may take only part of the data, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void RawClient::shutdown_write() {
    ::shutdown(m_fd, SHUT_WR);
}

namespace {
// Reads what is available within the deadline into `out`; false on time-out, error or close.
bool fill(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
    // The cast drops fractions: 0.9 ms left becomes 0 and counts as a time-out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0)
        return false;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    out.append(buf, static_cast<std::size_t>(n));
    return true;
}
} // namespace

std::optional<HttpReply> RawClient::read_reply(bool head, int timeout_ms) {
    if (m_fd < 0)
        return std::nullopt;
    // One deadline covers the whole reply, so a server that trickles bytes cannot extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    // A HEAD reply may carry a Content-Length, and without the skip the parser would wait for a
    // body that never comes.
    parser.skip(head);
    parser.body_limit(boost::none);
    for (;;) {
        if (!m_pending.empty()) {
            boost::beast::error_code ec;
            std::size_t used = parser.put(boost::asio::buffer(m_pending), ec);
            m_pending.erase(0, used);
            // need_more only means the buffered bytes end mid-element; they stay in m_pending
            // until fill() adds to them.
            if (ec && ec != http::error::need_more)
                return std::nullopt;
            if (parser.is_done())
                return parser.release();
            // Progress without an error means the rest of the buffer may already parse, so it is
            // offered again before waiting on the socket.
            if (!ec && used > 0)
                continue;
        }
        if (!fill(m_fd, m_pending, deadline)) {
            // Nothing at all is no reply (the parser's end of stream expects some bytes).
            if (!parser.got_some())
                return std::nullopt;
            boost::beast::error_code ec;
            // A body with neither a length nor chunking ends with the stream, and put_eof()
            // completes it. One cut short of its Content-Length yields an error and so no reply.
            parser.put_eof(ec);
            if (!ec && parser.is_done())
                return parser.release();
            return std::nullopt;
        }
    }
}

bool RawClient::read_some(std::string& out, std::size_t max, int timeout_ms) {
    if (!m_pending.empty()) {
        // With 10 bytes pending and max 4, this returns 4, keeps 6 and does not touch the socket.
        std::size_t n = std::min(max, m_pending.size());
        out.append(m_pending, 0, n);
        m_pending.erase(0, n);
        return true;
    }
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0)
        return false;
    std::string buf(max, '\0');
    ssize_t n = ::recv(m_fd, buf.data(), max, 0);
    if (n <= 0)
        return false;
    out.append(buf, 0, static_cast<std::size_t>(n));
    return true;
}

bool RawClient::wait_closed_unread(int timeout_ms) {
    // POLLRDHUP reports the peer's close even while unread data is queued. POLLHUP and POLLERR are
    // delivered without being requested.
    pollfd p{m_fd, POLLRDHUP, 0};
    return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool RawClient::wait_closed(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buf[65536];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        // Both an orderly end (0) and a reset (-1) count as closed.
        if (n <= 0)
            return true;
    }
}

std::optional<HttpReply> fetch(std::uint16_t port, std::string_view raw, bool head) {
    RawClient client(port);
    if (!client.connected() || !client.send(raw))
        return std::nullopt;
    return client.read_reply(head);
}

std::string request_text(std::string_view method, std::string_view target, std::string_view extra,
                         std::string_view body) {
    std::string text;
    text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    text.append(extra);
    // A body of "abc" adds "Content-Length: 3"; an empty one adds no length header, so extra may
    // supply its own.
    if (!body.empty())
        text.append("Content-Length: " + std::to_string(body.size()) + "\r\n");
    text.append("\r\n").append(body);
    return text;
}

std::size_t header_count(const HttpReply& reply, std::string_view name) {
    std::size_t n = 0;
    for (const auto& field : reply) {
        // Header names compare without regard to case.
        if (boost::beast::iequals(field.name_string(), name))
            ++n;
    }
    return n;
}

} // namespace zl_test
