#pragma once
// Crash recovery, host side: the folder and path of the crash-recovery file, its synchronous
// removal on the exits that drop it, and the /api/state/crash-recovery routes through which the
// render window writes, reads and consumes it. The state folder is opened without following a
// link: a link in its place is refused with a 500 by every route, and the exit's removal leaves
// it alone (api/private_dir.hpp).
//
// The clean-exit removal also closes the file for writing: a PUT that is still in flight when
// the render window closes either finishes before the removal (which then deletes its file) or
// is refused, so nothing can bring the file back after a clean exit.
//
// Threads: every function is safe from any thread. The routes run on the async runtime; the
// file work of PUT and DELETE runs on its blocking pool. Writes and the exit-time removal are
// serialised by one lock, held only around the file operations.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "api/api.hpp"

namespace zelvora_lab::api::crash_recovery {

inline constexpr const char* k_file_name = "last-known-good.json";
inline constexpr const char* k_log_module = "api.crash_recovery";

/// $HOME/.zelvora-lab/state; none when HOME is unset, empty or not valid UTF-8. Creates nothing.
std::optional<std::filesystem::path> state_dir();

/// state_dir()/last-known-good.json, or none without a usable HOME.
std::optional<std::filesystem::path> recovery_path();

/// Removes state/last-known-good.json and refuses every later write of it. Every failure (no
/// HOME, no file) is ignored silently. Safe to call more than once.
void delete_recovery_file_sync();

/// 200, "application/json; charset=utf-8", "no-store", the JSON text as given.
Response json_ok(std::string json_text);

/// PUT: stores the body (any JSON value) as the recovery file.
boost::asio::awaitable<Response> handle_put(Request& request);
/// GET: the file's text when it holds JSON, else null; 200, or 500 for a linked folder.
boost::asio::awaitable<Response> handle_get(Request& request);
/// DELETE: removes the file; a missing one counts as removed.
boost::asio::awaitable<Response> handle_delete(Request& request);

/// Installs the three routes in the /api route table.
void register_routes();

/// Test seam: writes are accepted again after a clean-exit removal.
void reopen_for_tests();

} // namespace zelvora_lab::api::crash_recovery
