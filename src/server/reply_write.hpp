#pragma once
// Writing a reply to its connection. The bytes go to the kernel without waiting while its socket
// has room; when it has none, the reply's pace (floor_pace.hpp) is followed by what the client
// has taken in (the bytes handed to the kernel less those still queued in the socket): at the
// cap, a reply that falls behind the floor rate on average, or makes no progress for the stall
// allowance, may be closed to make room for another client (eviction.hpp); one that makes no
// progress for the stall cut is cut and its connection reset. So a client that asks and never
// reads holds no connection slot at the cap, while an honest reader that pauses, or a slow
// reader alone, gets every byte.
//
// Threads: on the connection's executor only.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include "server/connection_table.hpp"
#include "server/deadline.hpp"
#include "server/static_reply.hpp"

namespace zelvora_lab::static_server {

/// How often a reply that waits for room in its socket looks at what the client has taken in.
inline constexpr std::chrono::milliseconds k_reply_look{125};

/// Writes `reply` with the HTTP version and connection persistence given, its Date header set;
/// for a HEAD request without its body. The pace's looks use the connection's `deadline`. An
/// error ends the connection: the client has gone, or the reply was cut (beast::error::timeout).
boost::asio::awaitable<boost::beast::error_code>
write_reply(boost::asio::ip::tcp::socket& socket, Connection& connection, Deadline& deadline,
            ServerReply& reply, unsigned version, bool keep_alive, bool head_only);

} // namespace zelvora_lab::static_server
