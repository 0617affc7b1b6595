/*
 * Reports whether the data folder can take a file. One optional error carries the verdict: it
 * starts as the missing-home reason, the probe's result replaces it when there is a folder, and
 * both the log line and the JSON reply are derived from it.
 */
#include "api/data_folder.hpp"

#include <nlohmann/json.hpp>

#include "api/token.hpp"
#include "log/failure_log.hpp"
#include "log/log_init.hpp"
#include "rt/runtime.hpp"
#include "util/data_folder.hpp"

namespace zelvora_lab::api::data_folder {

namespace http = boost::beast::http;

namespace {
constexpr const char* k_log_target = "zelvora_lab::api::data_folder";
// Each window asks once per launch: the same reason is told once.
log_init::FailureLog g_log(k_log_target);
} // namespace

std::string status_json(const std::optional<std::filesystem::path>& dir,
                        const std::optional<std::string>& error) {
    // Without a home the reply has a null path, false for writable, and the reason as error.
    nlohmann::json out = {{"path", nullptr}, {"writable", !error}};
    if (dir)
        out["path"] = dir->string();
    if (error)
        out["error"] = *error;
    return out.dump();
}

asio::awaitable<Response> status(Request&) {
    const auto dir = token::zelvora_dir();
    std::optional<std::string> error = "could not resolve user home directory";
    if (dir) {
        const std::filesystem::path folder = *dir;
        auto probed = co_await rt::runtime().spawn_blocking(
            [&] { return util::data_folder_unwritable(folder); });
        // An empty probe result means writable; a job that failed to run counts as not writable.
        error = probed ? std::move(*probed) : std::optional<std::string>(probed.error());
    }
    if (error) {
        const std::string line =
            "api: data folder: not writable: " + (dir ? dir->string() + ": " : "") + *error;
        g_log.failed(log_init::Level::warn, line, line);
    } else {
        // The folder is set here, since the error can only be cleared inside the branch that has
        // one.
        g_log.succeeded("api: data folder: writable again: " + dir->string());
    }
    co_return json_response(http::status::ok, k_json_type, status_json(dir, error));
}

void register_routes() {
    register_route(http::verb::get, "/api/data-folder", status);
}

} // namespace zelvora_lab::api::data_folder
