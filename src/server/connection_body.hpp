#pragma once
// What a request's handler reads from its connection: the request body (`ConnectionBody`) and the
// client's end of the connection (`ConnectionLink`).
//
// While the connection cap is full, a body must keep the floor pace (floor_pace.hpp), counting
// only the time spent waiting for its bytes: slower, its connection may be closed to make room
// for another client. Whatever the pressure, a body that makes no progress for the stall cut is
// cut (400 "body read: timeout"). A collected body takes its memory from the server-wide budget
// before it is read, a body sent as JSON with what its parse may take.
//
// Threads: both live on their connection's executor, for one request, and are used there only.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "api/api.hpp"
#include "server/body_budget.hpp"
#include "server/connection_table.hpp"
#include "server/deadline.hpp"
#include "server/floor_pace.hpp"

namespace zelvora_lab::static_server {

namespace http = boost::beast::http;

/// The body of one request as the gate's handlers collect it.
class ConnectionBody final : public api::BodySource {
public:
    /// The cut of a body that makes no progress uses the connection's `deadline`.
    ConnectionBody(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                   http::request_parser<http::buffer_body>& parser, Connection& connection,
                   Deadline& deadline);

    boost::asio::awaitable<api::BodyOutcome> collect(std::uint64_t cap) override;
    boost::asio::awaitable<api::BodyOutcome> stream(std::uint64_t cap,
                                                    const api::PieceSink& sink) override;
    Hold hold(std::uint64_t bytes) override;
    std::optional<std::uint64_t> room_alone() const override { return m_lease.room_alone(); }

    /// Drops the rest of the body when all of it has arrived already (with the head, or waiting
    /// in the socket) and it is small; false when the connection cannot be kept: more is still
    /// to come, a read failed, or the client still waits for "100 Continue". Never waits: a
    /// refused request whose body is still on its way is answered at once and its connection
    /// closed, so no client can hold a connection by sending a body no one reads.
    bool drain_arrived();

private:
    static constexpr std::size_t k_piece = 64 * 1024;
    // A streamed body goes on in pieces this large, so each hand-over to the sink (a disk
    // write on the blocking pool) carries enough bytes to be worth its round trip.
    static constexpr std::size_t k_stream_piece = 1024 * 1024;

    /// The read loop of `collect` and `stream`: reads the body to its end into `buffer` and
    /// hands its bytes to `take`, each piece as it arrives, or gathered until the buffer is full
    /// and at the end. Ends early at a failed read, once more than `cap` bytes have arrived, or
    /// when `take` says stop; `out` then says which, with the bytes received.
    boost::asio::awaitable<void> read_to_end(std::uint64_t cap, std::span<char> buffer, bool gather,
                                             const api::PieceSink& take, api::BodyOutcome& out);
    /// Reads what comes next of the body into `buf`, at most `size` bytes, sending "100 Continue"
    /// first when the client waits for it; the number of bytes read.
    boost::asio::awaitable<std::size_t> read_piece(char* buf, std::size_t size,
                                                   boost::beast::error_code& ec);

    boost::beast::tcp_stream& m_stream;
    boost::beast::flat_buffer& m_buffer;
    http::request_parser<http::buffer_body>& m_parser;
    bool m_expects_continue = false;
    bool m_continue_sent = false;
    bool m_failed = false;
    bool m_sent_as_json = false; // its Content-Type names JSON
    // What the lease took along for the body's parse and no `hold` has spent yet.
    std::uint64_t m_parse_share = 0;
    Connection& m_connection;
    Deadline& m_deadline;
    FloorPace m_pace; // body bytes read so far, and the time spent waiting for them
    BodyLease m_lease;
};

/// The client's side of one connection while a handler waits on it. The wait reads the socket,
/// so it sees the end of the stream the moment the client closes; what the client sends
/// meanwhile (a pipelined request, a body not read yet) goes into the connection's buffer, where
/// the parser finds it afterwards, up to the size of a request head. Past that the wait stops
/// reading and lasts until it is cancelled.
class ConnectionLink final : public api::ClientLink {
public:
    ConnectionLink(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer)
        : m_stream(stream), m_buffer(buffer) {}

    boost::asio::awaitable<void> closed() override;

private:
    boost::beast::tcp_stream& m_stream;
    boost::beast::flat_buffer& m_buffer;
};

} // namespace zelvora_lab::static_server
