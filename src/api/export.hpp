#pragma once
// The still-export routes: POST /api/export/png queues an "export.png" agent command for the
// render window, PUT /api/export/png/file stores the PNG that window rendered in
// ~/.zelvora-lab/qa under a checked file name, and GET /api/export/png answers the report of
// the last file stored (or null). The namespace carries a trailing "_" because "export" is a
// C++ keyword. The qa folder is opened without following a link; a link in its place is
// refused with a 500 (api/private_dir.hpp).
//
// Threads: the handlers run as /api tasks on the async runtime, many at once; folder creation
// and the write go to the blocking pool. The report mirror's lock is held only to copy the
// report out or swap a new one in, never across file work. Each write goes through a hidden
// temporary sibling of its own, synced and renamed over the name, so two uploads of one name
// leave one of them whole and a planted link is never followed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "util/safe_filename.hpp"

namespace zelvora_lab::api::export_ {

/// Whole milliseconds since the Unix epoch; 0 for a clock before it.
std::uint64_t now_ms();

/// HOME, then ".zelvora-lab", then "qa"; none without a usable HOME. Creates nothing.
std::optional<std::filesystem::path> qa_dir();

/// The file-name rule shared with the calibration results.
using util::check_safe_filename;

/// A w, h or ppi query value: the decimal text of an unsigned 64-bit number with at most one
/// leading "+"; `fallback` for anything else (missing, empty, "-", not digits, out of range).
std::uint64_t parse_query_number(std::optional<std::string_view> text, std::uint64_t fallback);

/// Installs the three routes on the gateway.
void register_routes();

/// Sets the report mirror back to null (tests).
void reset_for_tests();

} // namespace zelvora_lab::api::export_
