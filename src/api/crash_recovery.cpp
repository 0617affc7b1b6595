#include "api/crash_recovery.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unistd.h>

#include "api/private_dir.hpp"
#include "log/failure_log.hpp"
#include "log/log_init.hpp"
#include "rt/runtime.hpp"
#include "util/atomic_file.hpp"
#include "util/data_folder.hpp"
#include "util/home.hpp"
#include "util/json.hpp"

namespace zelvora_lab::api::crash_recovery {

namespace {

namespace http = boost::beast::http;
using boost::asio::awaitable;

// Serialises the file's writes with the exit-time removal; `g_closed` is read and written only
// under it.
std::mutex g_file_mutex;
bool g_closed = false;

Response server_error(std::string text) {
    return text_response(http::status::internal_server_error, text);
}

constexpr RouteFolder k_folder{"zelvora_lab::api::crash_recovery", "api: crash recovery",
                               "state dir"};
// The page writes its copy of the scene every few seconds: a disk that refuses it is told once.
log_init::FailureLog g_write_log(k_folder.log_target);

// The removal proper, inside the state folder: "not found" counts as done, and so does a missing
// folder. A link in the folder's place is refused.
Result<void> remove_file(const std::filesystem::path& dir) {
    auto folder = util::open_data_subfolder(dir, false);
    if (!folder)
        return fail(folder.error().text);
    if (*folder && ::unlinkat(folder->get(), k_file_name, 0) != 0 && errno != ENOENT)
        return fail(std::error_code(errno, std::generic_category()).message());
    return {};
}

// What PUT's file work gave.
struct WriteOutcome {
    enum class Kind { written, closed, no_dir, write_failed };
    Kind kind = Kind::written;
    std::optional<Response> refusal; // for no_dir
    std::string error;               // for write_failed
};

WriteOutcome write_recovery_file(const std::filesystem::path& dir, const std::string& bytes) {
    auto folder = open_route_dir(dir, true, k_folder);
    if (!folder)
        return {WriteOutcome::Kind::no_dir, std::move(folder.error()), {}};
    std::lock_guard lock(g_file_mutex);
    if (g_closed)
        return {WriteOutcome::Kind::closed, {}, {}};
    if (auto failed = util::write_file_atomic_at(folder->get(), k_file_name, bytes, 0600)) {
        std::string text = std::string(util::stage_word(failed->stage)) + ": " + failed->text;
        // The error text names the failing call itself.
        g_write_log.failed(log_init::Level::error, text,
                           "api: crash recovery: write failed: " + failed->text);
        return {WriteOutcome::Kind::write_failed, {}, std::move(text)};
    }
    g_write_log.succeeded("api: crash recovery: the scene's copy is written again");
    return {};
}

} // namespace

std::optional<std::filesystem::path> state_dir() {
    auto home = util::home_dir();
    if (!home)
        return std::nullopt;
    return *home / ".zelvora-lab" / "state";
}

std::optional<std::filesystem::path> recovery_path() {
    auto dir = state_dir();
    if (!dir)
        return std::nullopt;
    return *dir / k_file_name;
}

void delete_recovery_file_sync() {
    std::lock_guard lock(g_file_mutex);
    g_closed = true;
    if (auto dir = state_dir())
        (void)remove_file(*dir);
}

void reopen_for_tests() {
    std::lock_guard lock(g_file_mutex);
    g_closed = false;
}

Response json_ok(std::string json_text) {
    return json_response(http::status::ok, k_json_type, std::move(json_text));
}

awaitable<Response> handle_put(Request& request) {
    auto body = co_await request.read_body();
    if (!body)
        co_return std::move(body.error());
    // Any JSON value passes, and the bytes are stored as they came: it is checked, never built.
    if (!util::json_is_valid(*body))
        co_return text_response(http::status::bad_request, "body is not valid JSON");
    auto dir = state_dir();
    if (!dir)
        co_return no_home_response();
    std::size_t bytes = body->size();
    // The job borrows this frame's locals: the frame stays suspended until the job is done.
    // (Owning captures here trip a code-generation fault of the compiler in coroutines.)
    const std::filesystem::path folder = *dir;
    const std::string& text = *body;
    auto outcome =
        co_await rt::runtime().spawn_blocking([&] { return write_recovery_file(folder, text); });
    if (!outcome)
        co_return server_error("write: " + outcome.error());
    switch (outcome->kind) {
    case WriteOutcome::Kind::written:
        break;
    case WriteOutcome::Kind::closed:
        co_return text_response(http::status::service_unavailable, "application is closing");
    case WriteOutcome::Kind::no_dir:
        co_return std::move(*outcome->refusal);
    case WriteOutcome::Kind::write_failed: // the error names what failed
        co_return server_error(outcome->error);
    }
    log_init::debug(k_log_module, "flushed", {{"bytes", bytes}});
    co_return json_ok(R"({"ok":true})");
}

awaitable<Response> handle_get(Request&) {
    auto dir = state_dir();
    if (!dir)
        co_return json_ok("null");
    const std::filesystem::path folder = *dir;
    auto text = co_await rt::runtime().spawn_blocking([&] {
        return read_route_file(folder, k_folder, k_file_name, is_json_text, k_default_body_cap);
    });
    if (text && !*text)
        co_return std::move(text->error());
    if (!text || !**text)
        co_return json_ok("null");
    co_return json_ok(std::move(***text));
}

awaitable<Response> handle_delete(Request&) {
    if (auto dir = state_dir()) {
        const std::filesystem::path folder = *dir;
        auto removed = co_await rt::runtime().spawn_blocking([&]() -> Result<void> {
            std::lock_guard lock(g_file_mutex);
            return remove_file(folder);
        });
        if (!removed) {
            log_init::plain(log_init::Level::error, k_folder.log_target,
                            "api: crash recovery: remove failed: " + removed.error());
            co_return server_error("remove: " + removed.error());
        }
    }
    log_init::debug(k_log_module, "consumed");
    co_return json_ok(R"({"ok":true})");
}

void register_routes() {
    register_route(http::verb::put, "/api/state/crash-recovery", handle_put);
    register_route(http::verb::get, "/api/state/crash-recovery", handle_get);
    register_route(http::verb::delete_, "/api/state/crash-recovery", handle_delete);
}

} // namespace zelvora_lab::api::crash_recovery
