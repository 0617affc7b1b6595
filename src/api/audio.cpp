/*
 * Answers audio requests in three ways: by reporting native capture and device state, by holding
 * the last JSON posted to a mirror for later reads, and by queueing commands through
 * `state::enqueue`. `register_routes` binds the handlers, some of which are built by factories
 * that take a mirror accessor or a command kind. Reports go through `report_reply`, which turns a
 * failed serialisation into an error reply. Queueing handlers answer 202 once the command is
 * enqueued and do not wait for its outcome. The mirrors are the state kept here, shared by
 * concurrent requests under their own locks.
 */
#include "api/audio.hpp"

#include <fmt/format.h>
#include <memory>
#include <shared_mutex>

#include "api/state.hpp"
#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "audio/frames.hpp"
#include "audio/pcm.hpp"
#include "log/log_init.hpp"
#include "rt/runtime.hpp"
#include "util/text.hpp"

namespace zelvora_lab::api::audio {

namespace http = boost::beast::http;
using json = nlohmann::json;

namespace {

constexpr const char* k_log_target = "zelvora_lab::api::audio";

// Invalid UTF-8 inside a string becomes the replacement character instead of making `dump` throw,
// so text from outside can be written without a try block.
std::string write(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One posted value, kept as its written text ("null" until the first post).
class Mirror {
public:
    // Serialising happens before the lock is taken. `old` is declared outside the locked block so
    // that, if this was the last reference, the previous text is freed after the lock is released.
    void replace(const json& value) {
        auto next = std::make_shared<const std::string>(write(value));
        std::shared_ptr<const std::string> old;
        {
            std::unique_lock lock(m_lock);
            old = std::exchange(m_text, std::move(next));
        }
    }
    // The shared pointer is copied under the lock and the string after it. A `replace` running in
    // between cannot free the text, because `text` still owns it.
    std::string read() const {
        std::shared_ptr<const std::string> text;
        {
            std::shared_lock lock(m_lock);
            text = m_text;
        }
        return *text;
    }

private:
    mutable std::shared_mutex m_lock;
    // Never a null pointer: it starts as the text "null" and `replace` stores a new string, so
    // `read` can dereference it unchecked.
    std::shared_ptr<const std::string> m_text = std::make_shared<const std::string>("null");
};

// Deliberately never deleted, so a request still running during static destruction cannot touch a
// destroyed mirror. The other two accessors do the same.
Mirror& audio_mirror() {
    static auto* m = new Mirror();
    return *m;
}
Mirror& bands_mirror() {
    static auto* m = new Mirror();
    return *m;
}
Mirror& heal_mirror() {
    static auto* m = new Mirror();
    return *m;
}

void log_error(std::string text) {
    log_init::plain(log_init::Level::error, k_log_target, text);
}

asio::awaitable<Response> get_status(Request&) {
    co_return report_reply(audio_capture::to_json(audio_capture::system_audio_status()),
                           "audio/status");
}

asio::awaitable<Response> get_diagnose(Request&) {
    // The probe opens its own sound-server connection: off the runtime's workers.
    auto diagnosis = co_await rt::runtime().spawn_blocking(
        [] { return audio_capture::system_audio_diagnose(); });
    if (!diagnosis) // only when the probe threw
        co_return text_response(http::status::internal_server_error,
                                "system_audio_diagnose: " + diagnosis.error());
    co_return report_reply(audio_capture::to_json(*diagnosis), "audio/diagnose");
}

asio::awaitable<Response> get_devices(Request&) {
    // Each listing opens its own sound-server connection: off the runtime's workers.
    auto devices = co_await rt::runtime().spawn_blocking(
        [] { return audio_devices::list_audio_input_devices(); });
    if (!devices) {
        log_error("api: audio/devices enumerate failed: " + devices.error());
        co_return text_response(http::status::internal_server_error,
                                "list_audio_input_devices: " + devices.error());
    }
    co_return report_reply(audio_devices::to_json(*devices), "audio/devices");
}

asio::awaitable<Response> get_pcm_diagnose(Request&) {
    co_return report_reply(audio_capture::to_json(audio_capture::pcm_diagnose()),
                           "audio/pcm/diagnose");
}

// A native frame wins when capture is active and a frame exists. Otherwise, including just after
// capture starts and before its first frame, the reply is the posted mirror, without the added
// "source" and "active" members.
asio::awaitable<Response> get_snapshot(Request&) {
    if (audio_capture::system_audio_status().active) {
        if (auto frame = audio_frames::latest()) {
            json j = audio_frames::to_json(*frame);
            j["source"] = "system";
            j["active"] = true;
            co_return json_ok(write(j));
        }
    }
    co_return json_ok(audio_mirror().read());
}

// The coroutine reads `mirror` from the lambda object after it resumes, so the handler must
// outlive its calls; registered handlers do. Any valid JSON is accepted, null and scalars
// included, and the latest post replaces the earlier one.
Handler post_mirror(Mirror& (*mirror)()) {
    return [mirror](Request& request) -> asio::awaitable<Response> {
        auto parsed = co_await request.read_json_body();
        if (!parsed)
            co_return std::move(parsed.error());
        mirror().replace(*parsed);
        co_return json_ok(R"({"ok":true})");
    };
}

Handler get_mirror(Mirror& (*mirror)()) {
    return [mirror](Request&) -> asio::awaitable<Response> { co_return json_ok(mirror().read()); };
}

asio::awaitable<Response> get_frames(Request& request) {
    FramesQuery q = parse_frames_query(request.query);
    auto got = audio_frames::since(q.since, q.max);
    // The frame list is inserted as ready-made JSON, not as a quoted string; doubled braces are
    // literal ones for `fmt`. With two frames, no gap and last sequence 9, the reply has
    // "count":2, "dropped":false and "lastSeq":9.
    std::string body =
        fmt::format(R"({{"count":{},"dropped":{},"frames":{},"lastSeq":{}}})", got.frames.size(),
                    got.gap ? "true" : "false", audio_frames::write_list(got.frames), got.last_seq);
    co_return json_ok(std::move(body));
}

// An empty body counts as {}, so options may be omitted. Their shape is not checked here: an array
// or a number is queued as "opts" unchanged. `kind` is spliced into the reply unescaped, so it
// must contain nothing that JSON would need to escape.
Handler queue_with_opts(std::string kind) {
    return [kind = std::move(kind)](Request& request) -> asio::awaitable<Response> {
        auto opts = co_await request.read_json_body(json::object());
        if (!opts)
            co_return std::move(opts.error());
        state::enqueue(json{{"kind", kind}, {"opts", std::move(*opts)}});
        co_return accepted(R"({"status":"queued","kind":")" + kind + R"("})");
    };
}

asio::awaitable<Response> post_tone_stop(Request&) {
    state::enqueue(json{{"kind", "audio.toneStop"}});
    co_return accepted(R"({"status":"queued","kind":"audio.toneStop"})");
}

// A missing member, a non-string value and "" give the same empty result, so the caller needs one
// check.
std::optional<std::string> nonempty_string(const json& body, const char* member) {
    auto it = body.find(member);
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    auto text = it->get<std::string>();
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace

Response json_ok(std::string json_text) {
    return json_response(http::status::ok, k_json_type_bare, std::move(json_text));
}

Response accepted(std::string json_text) {
    return json_response(http::status::accepted, k_json_type, std::move(json_text));
}

// Pieces without "=" and unknown names are skipped, and a repeated name takes its last value. For
// example, "since=40&x&max=0" gives since 40 and max 1, while "max=900" and an unparsable max both
// give 512.
FramesQuery parse_frames_query(std::optional<std::string_view> query) {
    FramesQuery out;
    if (!query)
        return out;
    std::string_view rest = *query;
    while (true) {
        std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        if (std::size_t eq = piece.find('='); eq != std::string_view::npos) {
            std::string_view name = piece.substr(0, eq);
            std::string_view value = piece.substr(eq + 1);
            if (name == "since") {
                out.since = util::parse_u64(value).value_or(0);
            } else if (name == "max") {
                auto n = util::parse_u64(value);
                // The upper bound is tested on the 64-bit value before the cast, so a huge number
                // cannot be truncated into a small page size.
                out.max = !n || *n > k_frames_max ? k_frames_max
                          : *n == 0               ? 1
                                                  : static_cast<std::size_t>(*n);
            }
        }
        if (amp == std::string_view::npos)
            break;
        // After a trailing "&" this leaves an empty rest; the next pass finds no "=" and no "&",
        // and the loop ends.
        rest.remove_prefix(amp + 1);
    }
    return out;
}

// The status is still 200, so a client must look for the "error" member. `write` is used because
// the error text may itself hold invalid bytes.
Response serialize_failure(std::string_view what, std::string_view error) {
    log_error(fmt::format("api: {} serialize failed: {}", what, error));
    return json_ok(write(json{{"error", "serialize: " + std::string(error)}}));
}

Response report_reply(const nlohmann::ordered_json& record, std::string_view what) {
    std::string text;
    try {
        // Strict `dump`, unlike `write`: invalid UTF-8 throws here and is reported, not silently
        // replaced.
        text = record.dump();
    } catch (const std::exception& e) {
        return serialize_failure(what, e.what());
    }
    return json_ok(std::move(text));
}

// `kind` is taken by value so that it lives in the coroutine frame while the body is awaited. A
// body that is valid JSON but not an object leaves both names unset and gets the same 400 as a
// missing or empty one.
asio::awaitable<Response> band_action(Request& request, std::string kind) {
    auto parsed = co_await request.read_json_body();
    if (!parsed)
        co_return std::move(parsed.error());
    std::optional<std::string> name, key;
    if (parsed->is_object()) {
        name = nonempty_string(*parsed, "name");
        key = nonempty_string(*parsed, "key");
    }
    if (!name || !key)
        co_return text_response(http::status::bad_request, "name and key required");
    state::enqueue(json{{"kind", std::move(kind)}, {"name", std::move(*name)}, {"key", *key}});
    co_return accepted(R"({"status":"queued"})");
}

// A new route also needs a row in the route table, since `register_route` installs nothing for an
// unknown method and path.
void register_routes() {
    using http::verb;
    register_route(verb::get, "/api/audio/status", get_status);
    register_route(verb::get, "/api/audio/diagnose", get_diagnose);
    register_route(verb::get, "/api/audio/devices", get_devices);
    register_route(verb::get, "/api/audio/pcm/diagnose", get_pcm_diagnose);
    register_route(verb::get, "/api/audio/snapshot", get_snapshot);
    register_route(verb::post, "/api/audio/snapshot", post_mirror(audio_mirror));
    register_route(verb::get, "/api/audio/frames", get_frames);
    register_route(verb::get, "/api/audio/bands", get_mirror(bands_mirror));
    register_route(verb::post, "/api/audio/bands", post_mirror(bands_mirror));
    // Reading returns what was last posted to "/api/audio/heal/report"; posting to this same path
    // queues a command and leaves the mirror unchanged.
    register_route(verb::get, "/api/audio/heal", get_mirror(heal_mirror));
    register_route(verb::post, "/api/audio/heal", queue_with_opts("audio.heal"));
    register_route(verb::post, "/api/audio/heal/report", post_mirror(heal_mirror));
    register_route(verb::post, "/api/audio/tone", queue_with_opts("audio.tone"));
    register_route(verb::post, "/api/audio/tone/stop", post_tone_stop);
    register_route(verb::post, "/api/audio/band/save",
                   [](Request& r) { return band_action(r, "audio.bandSave"); });
    register_route(verb::post, "/api/audio/band/apply",
                   [](Request& r) { return band_action(r, "audio.bandApply"); });
}

void reset_for_tests() {
    // A default `json` is null and is written as "null", the same text a fresh mirror starts with.
    audio_mirror().replace(json());
    bands_mirror().replace(json());
    heal_mirror().replace(json());
}

} // namespace zelvora_lab::api::audio
