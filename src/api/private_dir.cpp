/*
 * Opens or creates the folder in which a route keeps its data, reads state files from it and turns
 * failures into HTTP replies. Both read_route_file and make_private_dir go through open_route_dir,
 * the latter on the blocking pool. An open descriptor is handed out instead of a path, so files
 * are then reached relative to that folder. Failure logs are shared by the process.
 */
#include "api/private_dir.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "log/failure_log.hpp"
#include "log/log_init.hpp"
#include "rt/runtime.hpp"
#include "util/data_folder.hpp"
#include "util/json.hpp"

namespace zelvora_lab::api {

namespace {

// A route folder that cannot be made is met again at every save of the page: one failure log
// for each route's folder, so each reason is told once.
std::mutex g_logs_mutex;
// Entries are not removed, and each log is held by pointer, so the address failure_log returns
// stays valid after the lock is released.
std::map<std::string, std::unique_ptr<log_init::FailureLog>, std::less<>> g_logs;

// With make false a folder that has never failed yields null, so ordinary successes create no log.
log_init::FailureLog* failure_log(const std::string& key, std::string_view target, bool make) {
    std::lock_guard lock(g_logs_mutex);
    auto it = g_logs.find(key);
    if (it == g_logs.end()) {
        if (!make)
            return nullptr;
        it = g_logs.emplace(key, std::make_unique<log_init::FailureLog>(target)).first;
    }
    return it->second.get();
}

} // namespace

tl::expected<util::UniqueFd, Response> open_route_dir(const std::filesystem::path& dir, bool create,
                                                      const RouteFolder& names) {
    auto opened = util::open_data_subfolder(dir, create);
    const std::string verb = create ? "create" : "open";
    // The verb is part of the key, so a successful open does not end a recorded failure to create.
    const std::string key = std::string(names.route) + '\n' + verb + '\n' + dir.string();
    if (opened) {
        if (auto* log = failure_log(key, names.log_target, false))
            log->succeeded(std::string(names.route) + ": " + dir.string() + " can be used again");
        return std::move(*opened);
    }
    // When reading, an empty descriptor counts as success and means there is nothing to read; a
    // linked folder is still reported.
    if (!create && opened.error().kind != util::FolderError::Kind::linked)
        return util::UniqueFd();
    failure_log(key, names.log_target, true)
        ->failed(log_init::Level::error, opened.error().text,
                 std::string(names.route) + ": failed to " + verb + " " + dir.string() + ": " +
                     opened.error().text);
    return tl::unexpected(text_response(http::status::internal_server_error,
                                        "could not " + verb + " " + std::string(names.what) + ": " +
                                            opened.error().text));
}

bool is_json_text(std::string_view text) {
    return util::json_is_valid(text);
}

// An error is a reply to send; an empty optional covers an absent folder, an unreadable file and
// text that valid refuses.
tl::expected<std::optional<std::string>, Response>
read_route_file(const std::filesystem::path& dir, const RouteFolder& names, const char* name,
                bool (*valid)(std::string_view), std::size_t cap) {
    auto opened = open_route_dir(dir, false, names);
    if (!opened)
        return tl::unexpected(std::move(opened.error()));
    if (!*opened)
        return std::nullopt;
    auto text = util::read_state_file_at(opened->get(), name, cap);
    if (!text || !valid(*text))
        return std::nullopt;
    return std::move(*text);
}

// The lambda borrows both arguments, so the caller must keep them alive until the wait ends.
boost::asio::awaitable<tl::expected<util::UniqueFd, Response>>
make_private_dir(const std::filesystem::path& dir, const RouteFolder& names) {
    auto opened =
        co_await rt::runtime().spawn_blocking([&]() -> tl::expected<util::UniqueFd, Response> {
            return open_route_dir(dir, true, names);
        });
    if (!opened)
        co_return tl::unexpected(
            text_response(http::status::internal_server_error,
                          "could not create " + std::string(names.what) + ": " + opened.error()));
    co_return std::move(*opened);
}

} // namespace zelvora_lab::api
