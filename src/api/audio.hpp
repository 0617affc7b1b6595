#pragma once
// The /api/audio routes: reports on the native capture, the input devices and the PCM feed; the
// newest analysis frame and paged reads of the frame ring; three mirrors the render window keeps
// current (audio input, band levels, the last auto-reactivity report); and five routes that queue
// an agent command for the render window.
//
// A mirror holds one value, written out as compact JSON with sorted keys once, when it is posted;
// a read copies that text. JSON replies of 200 carry "application/json", the 202 replies
// "application/json; charset=utf-8".
//
// Threads: any runtime thread, many at once. A mirror's read-write lock is held only to copy or
// swap its text; the frame ring and the capture state take their own short locks.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace zelvora_lab::api::audio {

/// 200 with the JSON text, "application/json" and "no-store".
Response json_ok(std::string json_text);
/// 202 with the JSON text, "application/json; charset=utf-8" and "no-store".
Response accepted(std::string json_text);

/// The query of GET /api/audio/frames, read from the raw text without percent-decoding.
struct FramesQuery {
    std::uint64_t since = 0;
    std::size_t max = 512;
};
inline constexpr std::size_t k_frames_max = 512;
FramesQuery parse_frames_query(std::optional<std::string_view> query);

/// A report record as compact JSON in its declared key order, or, when it cannot be written,
/// the error line "api: {what} serialize failed: {e}" and {"error":"serialize: {e}"}.
Response report_reply(const nlohmann::ordered_json& record, std::string_view what);
/// The reply for a report that could not be written (the error text is escaped as JSON).
Response serialize_failure(std::string_view what, std::string_view error);

/// The shared body of POST /api/audio/band/save and /api/audio/band/apply.
asio::awaitable<Response> band_action(Request& request, std::string kind);

/// Installs the sixteen routes on the gateway.
void register_routes();

/// Sets the three mirrors back to null (tests).
void reset_for_tests();

} // namespace zelvora_lab::api::audio
