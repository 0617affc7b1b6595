#pragma once
// The per-user key-value store behind GET and PUT /api/store: one file per key in
// ~/.zelvora-lab/store, the file name being the key. Values are stored as the bytes received;
// a value that is not valid UTF-8 reads back as absent. The folder is opened without following
// a link; a link in its place is refused with a 500, reads included (api/private_dir.hpp).
//
// Threads: the handlers run as /api tasks on the async runtime, many at once; file work goes to
// the blocking pool. Every write goes through a temporary sibling unique to that request, so
// two writes of one key never share a file and the last rename wins whole.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace zelvora_lab::api::store {

inline constexpr const char* k_bad_key_text = "missing or invalid ?key= param";

/// The key when it is 1 to 128 bytes of A-Z, a-z, 0-9, ".", "_" or "-" and not "." or "..".
std::optional<std::string> safe_key(std::string_view key);

/// ~/.zelvora-lab/store, or none without a usable HOME. Creates nothing.
std::optional<std::filesystem::path> store_dir();

/// 200 with the JSON text, "application/json; charset=utf-8" and "no-store".
Response json_ok(std::string json_text);

asio::awaitable<Response> get(Request& request);
asio::awaitable<Response> put(Request& request);

/// Installs both routes on the gateway.
void register_routes();

} // namespace zelvora_lab::api::store
