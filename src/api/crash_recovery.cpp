#include "api/crash_recovery.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "log/log_init.hpp"
#include "rt/runtime.hpp"
#include "util/atomic_file.hpp"
#include "util/home.hpp"
#include "util/json.hpp"
#include "util/read_file.hpp"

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

// The removal proper: "not found" counts as done.
Result<void> remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail(ec.message());
    return {};
}

// What PUT's file work gave.
struct WriteOutcome {
    enum class Kind { written, closed, no_dir, write_failed };
    Kind kind = Kind::written;
    std::string error;
};

WriteOutcome write_recovery_file(const std::filesystem::path& dir, const std::string& bytes) {
    std::error_code ec = util::create_private_dirs(dir.parent_path(), dir);
    if (ec)
        return {WriteOutcome::Kind::no_dir, ec.message()};
    std::lock_guard lock(g_file_mutex);
    if (g_closed)
        return {WriteOutcome::Kind::closed, {}};
    if (auto failed = util::write_file_atomic(dir / k_file_name, bytes, 0600)) {
        return {WriteOutcome::Kind::write_failed,
                std::string(util::stage_word(failed->stage)) + ": " + failed->text};
    }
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
    if (auto path = recovery_path())
        (void)remove_file(*path);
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
        co_return server_error("could not create state dir: " + outcome->error);
    case WriteOutcome::Kind::write_failed: // the error names what failed
        co_return server_error(outcome->error);
    }
    log_init::debug(k_log_module, "flushed", {{"bytes", bytes}});
    co_return json_ok(R"({"ok":true})");
}

awaitable<Response> handle_get(Request&) {
    auto path = recovery_path();
    if (!path)
        co_return json_ok("null");
    const std::filesystem::path file = *path;
    auto text = co_await rt::runtime().spawn_blocking(
        [&]() -> Result<std::string> { return util::read_regular_file(file, k_default_body_cap); });
    if (!text || !util::json_is_valid(*text))
        co_return json_ok("null");
    co_return json_ok(std::move(*text));
}

awaitable<Response> handle_delete(Request&) {
    if (auto path = recovery_path()) {
        const std::filesystem::path file = *path;
        auto removed = co_await rt::runtime().spawn_blocking([&]() -> Result<void> {
            std::lock_guard lock(g_file_mutex);
            return remove_file(file);
        });
        if (!removed)
            co_return server_error("remove: " + removed.error());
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
