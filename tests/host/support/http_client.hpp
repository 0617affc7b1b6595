#pragma once
// A blocking HTTP/1 client over a plain loopback socket, for tests that need to see exactly what
// the server writes: raw request bytes out, parsed replies in, every wait bounded.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zl_test {

using HttpReply = boost::beast::http::response<boost::beast::http::string_body>;

class RawClient {
public:
    /// Connects to 127.0.0.1:`port`; a `receive_buffer` other than 0 sets the socket's receive
    /// buffer first, so the window it offers the server stays that small.
    explicit RawClient(std::uint16_t port, int receive_buffer = 0);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    /// Writes all of `bytes`; false when the server has gone away.
    bool send(std::string_view bytes);
    /// Ends the sending side (the server then sees the end of the stream).
    void shutdown_write();
    /// Reads the next reply; `head` for a reply to HEAD (no body follows its header). None on a
    /// time-out, a closed connection or bytes that are not a reply. Interim 1xx replies are
    /// returned like any other.
    std::optional<HttpReply> read_reply(bool head = false, int timeout_ms = 10000);
    /// Reads what has arrived, at most `max` bytes, appending it to `out` (waiting up to the
    /// time for the first byte); false on a time-out or a closed connection.
    bool read_some(std::string& out, std::size_t max, int timeout_ms = 10000);
    /// True when the server closes the connection within the time (reading and dropping bytes).
    bool wait_closed(int timeout_ms = 10000);
    /// True when the server closes or resets the connection within the time, read nothing.
    bool wait_closed_unread(int timeout_ms = 10000);

private:
    int m_fd = -1;
    std::string m_pending;
};

/// Sends one raw request on a fresh connection and reads its reply.
std::optional<HttpReply> fetch(std::uint16_t port, std::string_view raw, bool head = false);

/// "METHOD target HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra lines + "\r\n" + body. `extra` holds
/// whole header lines, each ending in "\r\n".
std::string request_text(std::string_view method, std::string_view target,
                         std::string_view extra = "", std::string_view body = "");

/// How often `name` occurs among the reply's headers.
std::size_t header_count(const HttpReply& reply, std::string_view name);

} // namespace zl_test
