/*
 * Stores a request body as a file under a name the caller picks. The handler refuses on the name,
 * the exit state, the home folder and the private folder before it collects the body, so those
 * refusals cost no upload. The folder handle opened on the way is the one the write uses, with the
 * bare name beside it. The write runs on the blocking pool while the coroutine waits, and hands
 * back a text that is empty on success.
 */
#include "api/calibration.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "api/file_write.hpp"
#include "api/private_dir.hpp"
#include "log/log_init.hpp"
#include "rt/runtime.hpp"
#include "util/atomic_file.hpp"
#include "util/home.hpp"
#include "util/safe_filename.hpp"

namespace zelvora_lab::api::calibration {

namespace fs = std::filesystem;

namespace {

constexpr const char* k_target = "zelvora_lab::api::calibration";
// Result files are for the user and the programs they run: readable by all, written by the owner.
constexpr mode_t k_file_mode = 0644;
constexpr RouteFolder k_folder{k_target, "api: calibration save", "calibration dir"};

// The replace handler matters because a plain dump throws on invalid UTF-8, and the name comes
// from the query. Quoting also turns a line break into the two characters \n, so a rejected name
// stays on one log line.
std::string json_quoted(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A path as reply text: invalid UTF-8 becomes U+FFFD.
std::string lossy(const fs::path& path) {
    // Dumping replaces the bad bytes; parsing then takes off the quotes and escapes, so valid text
    // comes back unchanged.
    std::string q = json_quoted(path.string());
    return nlohmann::json::parse(q).get<std::string>();
}

void log_error(std::string text) {
    log_init::plain(log_init::Level::error, k_target, text);
}

Response server_error(std::string text) {
    return text_response(http::status::internal_server_error, text);
}

} // namespace

std::optional<fs::path> calibration_dir() {
    auto home = util::home_dir();
    if (!home)
        return std::nullopt;
    return *home / ".zelvora-lab" / "calibration";
}

asio::awaitable<Response> save(Request& request) {
    auto q = request.query_map();
    auto it = q.find("filename");
    if (it == q.end())
        co_return text_response(http::status::bad_request, "missing ?filename= query param");
    const std::string name = it->second;
    // A result here is the reason to refuse. The check must precede the join below: joining a
    // folder with an absolute path such as "/x" gives "/x" alone.
    if (auto reason = util::check_safe_filename(name)) {
        log_init::plain(log_init::Level::warn, k_target,
                        "api: calibration save rejected filename " + json_quoted(name) + ": " +
                            *reason);
        co_return text_response(http::status::bad_request, "unsafe filename: " + *reason);
    }
    // Once the exit has begun, a write could only leave its temporary behind: the page may try
    // again once the studio runs again.
    auto closing = [] {
        return text_response(http::status::service_unavailable, files::k_closing_text);
    };
    if (files::writes_closed())
        co_return closing();
    auto dir = calibration_dir();
    if (!dir)
        co_return no_home_response();

    // Private like every folder of the data folder (the result files stay readable).
    auto folder = co_await make_private_dir(*dir, k_folder);
    if (!folder)
        co_return std::move(folder.error());
    const fs::path target = *dir / name;

    // Stays empty when the request has no body, and an empty file is then written.
    std::string body;
    if (request.body) {
        BodyOutcome outcome = co_await request.body->collect(request.cap);
        if (outcome.kind == BodyOutcome::Kind::too_large)
            co_return body_too_large(request, outcome.received);
        if (outcome.kind == BodyOutcome::Kind::failed) {
            log_error("api: calibration save body collect failed: " + outcome.error);
            co_return text_response(http::status::bad_request, "body read: " + outcome.error);
        }
        body = std::move(outcome.bytes);
    }

    // Logged ahead of the write, so this line marks an attempt; a failure adds its own error line.
    log_init::info("api.calibration", "calibration_save",
                   {{"path", lossy(target)}, {"bytes", body.size()}});
    // The job sets this through a reference; it is read only after the await has ended.
    bool closed = false;
    auto written = co_await rt::runtime().spawn_blocking([&]() -> std::string {
        // The exit waits for this write to land or remove its sibling.
        auto landing = files::RouteWrite::begin();
        // The exit may have begun while the body was arriving, so the earlier check is not enough.
        // The guard lives until the job returns and so spans the whole write.
        if (!landing) {
            closed = true;
            return {};
        }
        auto err = util::write_file_atomic_at(folder->get(), name, body, k_file_mode,
                                              util::SiblingForm::hidden);
        return err ? err->text : std::string();
    });
    // Must come before the error test: a closed job also returns an empty text, which would
    // otherwise be answered with 200.
    if (closed)
        co_return closing();
    // Joins two failures into one text: the job itself failing, and the write reporting an error.
    const std::string write_error = written ? *written : written.error();
    if (!write_error.empty()) {
        log_error("api: calibration save write failed for " + target.string() + ": " + write_error);
        co_return server_error("write " + lossy(target) + ": " + write_error);
    }
    co_return text_response(http::status::ok, lossy(target));
}

void register_routes() {
    register_route(http::verb::post, "/api/calibration/save", save);
}

} // namespace zelvora_lab::api::calibration
