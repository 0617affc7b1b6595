#pragma once
// Whether the data folder keeps anything: GET /api/data-folder makes the folder when missing,
// tries to create a file in it, and answers {"path", "writable"} with the system's reason as
// "error" when that failed. The render window asks once per launch and tells the user what will
// not be kept (the agreement, presets, bands, the session, crash recovery, the discovery file).
//
// Threads: the handler runs as an /api task on the async runtime; the probe runs on the blocking
// pool.
#include <filesystem>
#include <optional>
#include <string>

#include "api/api.hpp"

namespace zelvora_lab::api::data_folder {

/// The reply body for the data folder `dir` (none without a usable HOME) and the reason a file
/// could not be made in it (none when one could): compact JSON with sorted keys.
std::string status_json(const std::optional<std::filesystem::path>& dir,
                        const std::optional<std::string>& error);

asio::awaitable<Response> status(Request& request);

/// Installs the route on the gateway.
void register_routes();

} // namespace zelvora_lab::api::data_folder
