#pragma once
// The host half of the agent control surface: the agent command queue that /api routes fill and
// the render window drains every 250 ms, the state mirror (the scene and undo summary that the
// render window pushes), and the routes of the state and window families.
//
// The queue keeps at most 256 commands and at most 64 MiB of their text; past either bound the
// oldest commands are dropped. Each command is written out as JSON once, when it is queued, so
// a drain only joins texts. The mirror keeps its two members ("state" and "stack") written out
// once, when the render window posts; a read copies a text.
//
// Threads: any runtime thread, many at once. The queue's mutex is held only to change the queue
// (never while a body is read, parsed or written); the mirror's read-write lock only to copy or
// swap its texts.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace zelvora_lab::api::state {

inline constexpr std::size_t k_queue_capacity = 256;
inline constexpr std::size_t k_queue_byte_budget = 64ull * 1024 * 1024;

/// Appends a command, dropping the oldest while more than 256 are queued or their texts pass
/// 64 MiB.
void enqueue(const nlohmann::json& command);

/// Removes every queued command; the compact JSON array of them, oldest first.
std::string drain_text();

/// How many commands wait, and how many were dropped by the bounds since the start (tests).
std::size_t queued();
std::uint64_t dropped();

/// 200 with the bytes unchanged, "application/json; charset=utf-8" and "no-store".
Response json_ok(std::string body);
/// 202 with the same headers and the text as body.
Response accepted(std::string body);

/// A tab name or scroll target from a request body: a JSON string as it is, the named member of
/// a JSON object when it is a string, else the raw body read as lossy UTF-8 and trimmed.
std::string extract_text(std::string_view body, std::string_view member);

/// Installs the eleven routes on the gateway.
void register_routes();

/// Empties the queue and sets the mirror back to null (tests).
void reset_for_tests();

} // namespace zelvora_lab::api::state
