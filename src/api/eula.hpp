#pragma once
// The agreement endpoints: GET /api/eula/status answers the stored acceptance record as stored
// (or null), POST /api/eula/accept records an acceptance in ~/.zelvora-lab/eula/accepted.json.
// The folder is opened without following a link; a link in its place is refused with a 500
// (api/private_dir.hpp).
//
// Threads: the handlers run as /api tasks on the async runtime; file work goes to the blocking
// pool. Each acceptance writes through its own temporary sibling, so concurrent acceptances all
// succeed and the record holds one of them whole.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace zelvora_lab::api::eula {

/// ~/.zelvora-lab/eula, or none without a usable HOME. Creates nothing.
std::optional<std::filesystem::path> eula_dir();

/// 200 with the JSON text, "application/json; charset=utf-8" and "no-store".
Response json_ok(std::string json_text);

/// The version an acceptance body asks for: its `version` when that is a non-negative integer
/// that fits 64 bits, else 1 (also for a body that is not JSON or not an object).
std::uint64_t requested_version(std::string_view body);

/// RFC 3339 in UTC with "+00:00"; fractional seconds of 3, 6 or 9 digits, none when whole.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

/// The record text: compact JSON with sorted keys, no line break.
std::string record_json(std::chrono::system_clock::time_point t, std::uint64_t version);

asio::awaitable<Response> status(Request& request);
asio::awaitable<Response> accept_post(Request& request);

/// Installs both routes on the gateway.
void register_routes();

} // namespace zelvora_lab::api::eula
