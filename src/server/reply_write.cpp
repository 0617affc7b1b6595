#include "server/reply_write.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>
#include <csignal>
#include <linux/sockios.h>
#include <memory>
#include <netinet/tcp.h>
#include <optional>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "server/floor_pace.hpp"
#include "server/http_date.hpp"
#include "server/static_server.hpp"

namespace zelvora_lab::static_server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using clock = std::chrono::steady_clock;

// Bytes handed to the kernel that the client has not acknowledged yet (sent or still queued);
// none when the socket cannot tell (it is closed).
std::optional<std::uint64_t> unacknowledged(tcp::socket& socket) {
    int n = 0;
    if (::ioctl(socket.native_handle(), SIOCOUTQ, &n) != 0 || n < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

// Follows one reply's pace once it has to wait for room in its socket. From its first wait on,
// it looks every k_reply_look at what the client has taken in since, tells the connection how
// the reply stands against the floor rate and when it last made progress (so that the table may
// close it to make room at the cap), and cuts the reply (resetting the connection) once it has
// made no progress for the stall cut. A reply that never waits costs nothing of this.
class ReplyPace {
public:
    ReplyPace(tcp::socket& socket, Connection& connection, Deadline& deadline)
        : m_socket(socket), m_connection(connection), m_deadline(deadline) {
        m_connection.start_transfer(Activity::reply, clock::now());
    }
    ~ReplyPace() {
        m_deadline.clear();
        m_connection.set_activity(Activity::handling);
    }
    ReplyPace(const ReplyPace&) = delete;
    ReplyPace& operator=(const ReplyPace&) = delete;

    tcp::socket& socket() { return m_socket; }
    /// Counts bytes handed to the kernel.
    void sent(std::uint64_t bytes) {
        m_sent += bytes;
        if (m_state)
            m_state->sent = m_sent;
    }
    /// Waits until the socket has room again; beast::error::timeout once the reply is cut.
    asio::awaitable<beast::error_code> wait_for_room();

private:
    struct State {
        State(tcp::socket& s, Connection& c, Deadline& d) : socket(s), connection(c), deadline(d) {}
        tcp::socket& socket;
        Connection& connection;
        Deadline& deadline;
        clock::duration stall_cut{};
        clock::time_point started;
        clock::time_point last_progress;
        std::uint64_t queued_at_start = 0; // unacknowledged bytes at the first wait
        std::uint64_t sent_at_start = 0;
        std::uint64_t sent = 0;
        FloorPace pace; // bytes taken in since the first wait, and the time since
        bool cut = false;
    };
    static void look(const std::shared_ptr<State>& state);

    tcp::socket& m_socket;
    Connection& m_connection;
    Deadline& m_deadline;
    std::uint64_t m_sent = 0;
    std::shared_ptr<State> m_state; // from the first wait on
};

void ReplyPace::look(const std::shared_ptr<State>& state) {
    State& s = *state;
    const auto now = clock::now();
    if (auto queued = unacknowledged(s.socket)) {
        const std::uint64_t handed = s.queued_at_start + (s.sent - s.sent_at_start);
        const std::uint64_t taken = handed > *queued ? handed - *queued : 0;
        if (taken > s.pace.bytes) {
            s.pace.bytes = taken;
            s.last_progress = now;
        }
    }
    s.pace.waited = now - s.started;
    if (now - s.last_progress >= s.stall_cut) {
        s.cut = true;
        beast::error_code ec;
        s.socket.set_option(asio::socket_base::linger(true, 0), ec);
        s.socket.cancel(ec);
        return;
    }
    s.connection.set_pace(s.pace.behind_from(now), s.last_progress);
    s.deadline.set(now + k_reply_look, [weak = std::weak_ptr<State>(state)] {
        if (auto state = weak.lock(); state && !state->cut)
            look(state);
    });
}

asio::awaitable<beast::error_code> ReplyPace::wait_for_room() {
    if (!m_state) {
        m_state = std::make_shared<State>(m_socket, m_connection, m_deadline);
        State& s = *m_state;
        s.started = s.last_progress = clock::now();
        s.stall_cut = connection_limits().stall_cut;
        s.queued_at_start = unacknowledged(m_socket).value_or(0);
        s.sent = s.sent_at_start = m_sent;
        look(m_state);
    }
    beast::error_code ec;
    co_await m_socket.async_wait(tcp::socket::wait_write,
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (m_state->cut)
        ec = beast::error::timeout;
    co_return ec;
}

// Hands the kernel what the serializer has next, without waiting: the bytes it took, 0 when the
// socket has no room.
template <typename Serializer>
std::size_t send_some(tcp::socket& socket, Serializer& serializer, beast::error_code& ec) {
    std::size_t taken = 0;
    serializer.next(ec, [&](beast::error_code& next_ec, const auto& buffers) {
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
        ssize_t n;
        do {
            n = ::sendmsg(socket.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n >= 0)
            taken = static_cast<std::size_t>(n);
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            next_ec = beast::error_code(errno, boost::system::system_category());
    });
    if (!ec && taken > 0)
        serializer.consume(taken);
    return taken;
}

// Writes what the serializer has left, or what it has left of the header.
template <typename Serializer>
asio::awaitable<beast::error_code> write_serialized(ReplyPace& pace, Serializer& serializer,
                                                    bool header_only) {
    for (;;) {
        if (header_only ? serializer.is_header_done() : serializer.is_done())
            co_return beast::error_code{};
        beast::error_code ec;
        std::size_t n = send_some(pace.socket(), serializer, ec);
        if (ec)
            co_return ec;
        if (n > 0) {
            pace.sent(n);
            continue;
        }
        if (ec = co_await pace.wait_for_room(); ec)
            co_return ec;
    }
}

// sendfile(2) has no flag that keeps a write to a connection the client has reset from raising
// SIGPIPE: each thread that sends a file blocks the signal once (a pending one stays harmless).
void block_sigpipe_once() {
    thread_local const bool blocked = [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
    }();
    (void)blocked;
}

// Sends the body of a file reply with sendfile(2): the bytes go from the page cache to the socket
// without passing through this process. Returns none, having sent nothing, when the file system
// does not support it.
asio::awaitable<std::optional<beast::error_code>>
send_file_body(ReplyPace& pace, const FileRangeBody::value_type& body) {
    block_sigpipe_once();
    auto& socket = pace.socket();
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
            pace.sent(static_cast<std::uint64_t>(n));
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
        if (auto ec = co_await pace.wait_for_room(); ec)
            co_return ec;
    }
    co_return beast::error_code{};
}

asio::awaitable<beast::error_code> write_response(ReplyPace& pace, api::Response& res) {
    http::response_serializer<api::Response::body_type> serializer(res);
    co_return co_await write_serialized(pace, serializer, false);
}

asio::awaitable<beast::error_code> write_file_reply(ReplyPace& pace, FileResponse& res) {
    // The head goes as a segment of its own: marked MSG_MORE, to be joined to the start of the
    // body, it cost the kernel about an eighth more system time per reply at 64 connections
    // (measured) than the small segment does.
    http::response_serializer<FileRangeBody> serializer(res);
    serializer.split(true);
    if (auto ec = co_await write_serialized(pace, serializer, true); ec || res.body().length == 0)
        co_return ec;
    if (auto sent = co_await send_file_body(pace, res.body()))
        co_return *sent;
    // No sendfile here: the body writer reads the file piece by piece instead.
    co_return co_await write_serialized(pace, serializer, false);
}

// A file body larger than the unsent limit is what a client that reads nothing can pile up in the
// kernel: from the first such reply on, the connection keeps at most k_unsent_limit queued beyond
// the client's window. Small replies are left without the limit, which slows them at many
// connections.
void limit_unsent(tcp::socket& socket, Connection& connection, std::uint64_t body_bytes) {
    if (connection.unsent_limited || body_bytes <= static_cast<std::uint64_t>(k_unsent_limit))
        return;
    int unsent = k_unsent_limit;
    (void)::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent,
                       sizeof unsent);
    connection.unsent_limited = true;
}

} // namespace

asio::awaitable<beast::error_code> write_reply(tcp::socket& socket, Connection& connection,
                                               Deadline& deadline, ServerReply& reply,
                                               unsigned version, bool keep_alive, bool head_only) {
    ReplyPace pace(socket, connection, deadline);
    if (auto* res = std::get_if<api::Response>(&reply)) {
        res->version(version);
        res->keep_alive(keep_alive);
        res->set(http::field::date, http_date());
        // A reply to HEAD keeps its Content-Length but sends no body.
        if (head_only)
            res->body().clear();
        co_return co_await write_response(pace, *res);
    }
    auto& res = std::get<FileResponse>(reply);
    res.version(version);
    res.keep_alive(keep_alive);
    res.set(http::field::date, http_date());
    if (head_only)
        res.body().length = 0;
    limit_unsent(socket, connection, res.body().length);
    co_return co_await write_file_reply(pace, res);
}

} // namespace zelvora_lab::static_server
