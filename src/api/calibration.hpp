#pragma once
// POST /api/calibration/save: writes a calibration result (a sweep's JSON-lines file or its
// markdown summary) into ~/.zelvora-lab/calibration under a checked file name, without a save
// panel, and answers with the full path written. The body is stored byte for byte. The folder
// is opened without following a link; a link in its place is refused with a 500
// (api/private_dir.hpp).
//
// Threads: the handler runs as an /api task on the async runtime, many at once; folder creation
// and the write go to the blocking pool. Each write goes through a hidden temporary sibling of
// its own, synced and renamed over the name, so a reader sees the old file or the new one whole
// and two saves of one name never share a file (the last rename wins).
#include <filesystem>
#include <optional>

#include "api/api.hpp"

namespace zelvora_lab::api::calibration {

/// HOME, then ".zelvora-lab", then "calibration"; none without a usable HOME. Creates nothing.
std::optional<std::filesystem::path> calibration_dir();

asio::awaitable<Response> save(Request& request);

/// Installs the route on the gateway.
void register_routes();

} // namespace zelvora_lab::api::calibration
