#pragma once
// The loopback page server: serves the page files of the frontend root and hands every request
// under "/api/" to the /api gate (api::route). It listens on 127.0.0.1 at a port the system
// picks, publishes that port and the API token in the discovery file
// ~/.zelvora-lab/api-port.json, and runs until the process ends.
//
// Every reply carries the no-cache set (Cache-Control, Pragma, Expires), so a reload fetches
// every page file again. HTTP/1.0 and 1.1 with keep-alive; the requests of one connection are
// answered one at a time, in order.
//
// Threads: `start` runs once, on the caller's thread (the GTK main thread), and returns once the
// socket listens and the discovery file is written. The accept loop and one task per connection
// run detached on the async runtime (rt::runtime()); connections are spread over its workers and
// served concurrently, each by one worker thread. Nothing mutable is shared between requests.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "api/api.hpp"
#include "server/eviction.hpp"
#include "server/floor_pace.hpp"
#include "server/static_files.hpp"
#include "server/static_reply.hpp"
#include "util/result.hpp"

namespace zelvora_lab::static_server {

/// Where the server listens: its base address "http://127.0.0.1:<port>" (no trailing slash).
struct ServerAddress {
    std::string url;
    std::uint16_t port = 0;
};

// Limits of the connection layer.
/// Pending connections the kernel queues before the accept loop takes them (the system caps it at
/// its own limit): a crowd that comes back at once waits there, instead of having its connection
/// requests dropped and sent again a second later.
inline constexpr int k_listen_backlog = 4096;
/// Open connections at once, counted as each is accepted. At the cap, the connections that keep
/// no pace are closed in one pass (eviction.hpp): those that have waited for a request (idle, or
/// with their request head still arriving) longer than the wait grace, and the transfers behind
/// the floor rate or stalled past the stall allowance (floor_pace.hpp), the tokenless and
/// refused ones before authorised requests under way; when there is none, the one that has
/// waited longest goes. So idle or slowly served connections cannot keep other clients out,
/// however fast they come back. Kept well below the usual limit of 1024 open descriptors, since
/// each request also opens its file; under a lower limit the cap shrinks to what the limit leaves
/// for two descriptors per connection, beside the kept page files and a reserve.
inline constexpr int k_max_connections = 512;
/// A connection that has sent nothing is not handed to the accept loop by the kernel until its
/// first bytes arrive, or this long has passed (TCP_DEFER_ACCEPT): silent sockets take no slot of
/// the cap and no place in the accept queue ahead of clients that ask. Where the system refuses
/// the option, the cap's rule for silent connections holds alone.
inline constexpr std::chrono::seconds k_defer_accept{30};
/// How long the accept loop rests after a failed accept (out of descriptors, for instance).
inline constexpr std::chrono::milliseconds k_accept_backoff{100};
/// How often the accept loop looks again while every connection at the cap serves a request.
inline constexpr std::chrono::milliseconds k_cap_poll{20};
/// A connection with no request under way is closed after this long.
inline constexpr std::chrono::seconds k_idle_timeout{60};
/// A request head must be complete this long after its first byte.
inline constexpr std::chrono::seconds k_head_timeout{15};
/// A connection that has waited for its request less than this is closed to make room only when
/// no other may go, and one that has not sent a byte yet never: a client that connected, or was
/// answered, a moment ago is most likely about to send its request.
inline constexpr std::chrono::milliseconds k_wait_grace{250};

// A request body must arrive, and a reply be taken in by the client, at the floor rate on
// average (floor_pace.hpp), but only while the cap is full: then a transfer that falls the slow
// grace behind, or makes no progress for the stall allowance, may be closed to make room.
// Without pressure, a body or a reply is cut only once it has made no progress for the stall
// cut (a body with 400 "body read: timeout", a reply by resetting its connection).

/// The limits above as the server applies them.
struct ConnectionLimits {
    int max_connections = k_max_connections;
    std::chrono::milliseconds idle_timeout = k_idle_timeout;
    std::chrono::milliseconds head_timeout = k_head_timeout;
    std::chrono::milliseconds wait_grace = k_wait_grace;
    std::chrono::milliseconds stall_cut = k_stall_cut;
    std::chrono::milliseconds stall_allowance = k_stall_allowance;

    bool operator==(const ConnectionLimits&) const = default;
};
/// Replaces the limits whole (tests and benchmarks lower them): a reader sees the old value or
/// the new one, never part of each. Each connection reads them before each request.
void set_connection_limits(const ConnectionLimits& limits);
ConnectionLimits connection_limits();
/// The eviction rule of the limits now in force.
EvictionRule eviction_rule();
/// Connections open now (accepted and not yet closed).
int open_connections();

/// A body read or a "100 Continue" write that makes no progress for this long ends the
/// connection.
inline constexpr std::chrono::minutes k_io_timeout{5};
/// Largest request head (request line and headers).
inline constexpr std::uint32_t k_header_limit = 64 * 1024;
/// An unread request body up to this size that has arrived in full is dropped so the connection
/// stays usable; one still on its way, or larger, is left unread and the reply closes the
/// connection.
inline constexpr std::uint64_t k_drain_limit = 1024 * 1024;
/// After a reply that closes the connection, bytes the client still sends are read and dropped
/// for at most this long and this many bytes, so the reply is not lost to a reset.
inline constexpr std::chrono::seconds k_linger_time{2};
inline constexpr std::uint64_t k_linger_bytes = 8ull * 1024 * 1024;

/// Reply bytes a connection keeps queued in the kernel beyond what the client's window has taken
/// (TCP_NOTSENT_LOWAT): a client that reads nothing holds this much kernel memory beside its
/// window, not the megabytes of a grown send buffer, and a reply's write waits, and sees what
/// the client takes in, in steps of this size. Set on a connection only when it first sends a
/// file body larger than this: at many connections the limit costs small replies latency.
inline constexpr int k_unsent_limit = 128 * 1024;
/// Largest piece of a file handed to the kernel in one sendfile call.
inline constexpr std::size_t k_sendfile_chunk = 1024 * 1024;

/// The text of the 500 reply when the /api router gives nothing back for an /api path.
inline constexpr const char* k_no_api_reply_text = "api router returned None for an /api/ path";

/// Finds the frontend root: `_up_`, the folder itself, `frontend`, `dist` inside the resource
/// folder, then the executable's path and each of its parents; the first holding "index.html".
Result<std::filesystem::path>
find_frontend_root(const std::optional<std::filesystem::path>& resource_dir,
                   const std::optional<std::filesystem::path>& executable);

/// Finds the frontend root, binds 127.0.0.1:0, writes the discovery file (its failures are only
/// logged) and starts the accept loop. Returns the address, or an error text with nothing
/// started.
Result<ServerAddress> start(const std::optional<std::filesystem::path>& resource_dir,
                            const std::optional<std::filesystem::path>& executable);

/// Serves one request: "/api/" paths through api::route, every other path from `files` once its
/// Host passes the gate's loopback rule (else 403, as the gate answers). The caching headers are
/// set on the result; it never fails.
boost::asio::awaitable<ServerReply> handle(api::Request& request, StaticFiles files);

/// Sets Cache-Control "no-store, no-cache, must-revalidate, max-age=0", Pragma "no-cache" and
/// Expires "0", each replacing every earlier value of that header.
void apply_no_cache(http::response_header<>& response);

/// The 500 reply for an /api path that the router left without an answer.
api::Response no_api_reply();

/// Removes the discovery file when it is this process's own (see api::token), and stops
/// publishing it again.
void delete_discovery_file();

} // namespace zelvora_lab::static_server
