/*
 * Serves one small file per key: a request's key is checked first and then used directly as the
 * file name. File work runs on the blocking pool while the handler's coroutine waits, with its
 * locals borrowed by the job. Reads turn an absent value into a JSON null, whereas writes report
 * each failure as an error reply. Writes also stop once the process has closed them, which is
 * tested both before the body is read and again inside the job.
 */
#include "api/store.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "api/file_write.hpp"
#include "api/private_dir.hpp"
#include "log/failure_log.hpp"
#include "log/log_init.hpp"
#include "rt/runtime.hpp"
#include "util/atomic_file.hpp"
#include "util/home.hpp"

namespace zelvora_lab::api::store {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

// With "/" and the zero byte outside the allowed set, an accepted key names an entry directly
// inside the store folder. The names "." and ".." use allowed characters but mean folders, so they
// are refused separately. "ui.theme-2" passes, "a/b" does not, and a key of 129 bytes is too long.
std::optional<std::string> safe_key(std::string_view key) {
    if (key.empty() || key.size() > 128 || key == "." || key == "..")
        return std::nullopt;
    // Reading bytes as unsigned keeps those above 0x7F out of the ranges, so non-ASCII keys are
    // refused.
    for (unsigned char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok)
            return std::nullopt;
    }
    return std::string(key);
}

std::optional<fs::path> store_dir() {
    auto home = util::home_dir();
    if (!home)
        return std::nullopt;
    return *home / ".zelvora-lab" / "store";
}

Response json_ok(std::string json_text) {
    return json_response(http::status::ok, k_json_type, std::move(json_text));
}

namespace {

constexpr RouteFolder k_folder{"zelvora_lab::api::store", "api: store", "store dir"};
// The page writes its values at every change: a disk that refuses them is told once.
log_init::FailureLog g_write_log(k_folder.log_target);

// A missing parameter and a malformed one both come back as nullopt, which is why the handlers
// give one text for the two.
std::optional<std::string> key_of(const Request& request) {
    auto q = request.query_map();
    auto it = q.find("key");
    if (it == q.end())
        return std::nullopt;
    return safe_key(it->second);
}

} // namespace

asio::awaitable<Response> get(Request& request) {
    auto key = key_of(request);
    if (!key)
        co_return text_response(http::status::bad_request, k_bad_key_text);
    // Stays null when there is no home folder or no readable value, so the reply is then a 200
    // with {"value":null}. A PUT without a home folder is a 500 instead.
    nlohmann::json value = nullptr;
    if (auto dir = store_dir()) {
        const fs::path folder = *dir;
        const std::string& name = *key;
        auto read = co_await rt::runtime().spawn_blocking(
            [&] { return read_route_file(folder, k_folder, name.c_str(), util::is_valid_utf8); });
        // The result has three layers: whether the job ran, whether the folder was refused, and
        // whether there was a file. A refused folder is the one case here that becomes an error
        // reply.
        if (read && !*read)
            co_return std::move(read->error());
        if (read && **read)
            value = std::move(***read);
    }
    // dump throws on invalid UTF-8 with its default settings; the is_valid_utf8 check during the
    // read keeps such bytes from getting this far.
    co_return json_ok(nlohmann::json{{"value", value}}.dump());
}

asio::awaitable<Response> put(Request& request) {
    auto key = key_of(request);
    if (!key)
        co_return text_response(http::status::bad_request, k_bad_key_text);
    if (files::writes_closed())
        co_return text_response(http::status::service_unavailable, files::k_closing_text);
    auto body = co_await request.read_body();
    if (!body)
        co_return std::move(body.error());
    auto dir = store_dir();
    if (!dir)
        co_return no_home_response();
    std::size_t bytes = body->size();
    // The job captures by reference only: the frame outlives the await, and a job that owns
    // nothing is safe from the compiler's handling of temporaries in co_await expressions.
    auto outcome = co_await rt::runtime().spawn_blocking([&]() -> Response {
        auto folder = open_route_dir(*dir, true, k_folder);
        if (!folder)
            return std::move(folder.error());
        // Asked again because writes may have closed while the body was arriving or the job was
        // waiting for a thread. The object stays in scope until the file write has ended.
        auto landing = files::RouteWrite::begin();
        if (!landing)
            return text_response(http::status::service_unavailable, files::k_closing_text);
        // Each write has a sibling of its own: two writes of one key never share one.
        if (auto err = util::write_file_atomic_at(folder->get(), *key, *body, 0600)) {
            std::string text = std::string(util::stage_word(err->stage)) + ": " + err->text;
            // The error text names the failing call itself.
            g_write_log.failed(log_init::Level::error, text,
                               "api: store: write of " + *key + " failed: " + err->text);
            return text_response(http::status::internal_server_error, std::move(text));
        }
        g_write_log.succeeded("api: store: values are written again");
        return json_ok(R"({"ok":true})");
    });
    // This is a failure of the job itself. Failures of the folder or the write arrive as a ready
    // reply inside the outcome.
    if (!outcome)
        co_return text_response(http::status::internal_server_error, outcome.error());
    // The outcome can also hold a 500 or 503, so the status decides whether "stored" is logged. It
    // must be read before the reply is moved out below.
    if (outcome->result() == http::status::ok) {
        log_init::debug("api.store", "stored", {{"key", *key}, {"bytes", bytes}});
    }
    co_return std::move(*outcome);
}

void register_routes() {
    register_route(http::verb::get, "/api/store", get);
    register_route(http::verb::put, "/api/store", put);
}

} // namespace zelvora_lab::api::store
