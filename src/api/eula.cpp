/*
 * Keeps one acceptance record and hands it back. Accepting reads a version from the body, stamps
 * it with the current UTC time and replaces the record file; the status route returns that file's
 * text without rebuilding it. Both do their file work in a blocking job that yields a ready reply
 * for a refused folder, so the handlers mostly pass results on.
 */
#include "api/eula.hpp"

#include <ctime>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <system_error>

#include "api/private_dir.hpp"
#include "log/log_init.hpp"
#include "rt/runtime.hpp"
#include "util/atomic_file.hpp"
#include "util/home.hpp"
#include "util/json.hpp"

namespace zelvora_lab::api::eula {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {
constexpr const char* k_record_name = "accepted.json";
constexpr RouteFolder k_folder{"zelvora_lab::api::eula", "api: eula", "eula dir"};
} // namespace

std::optional<fs::path> eula_dir() {
    auto home = util::home_dir();
    if (!home)
        return std::nullopt;
    return *home / ".zelvora-lab" / "eula";
}

Response json_ok(std::string json_text) {
    return json_response(http::status::ok, k_json_type, std::move(json_text));
}

std::uint64_t requested_version(std::string_view body) {
    // Only the one member is read: the body is never built into a document.
    return util::json_top_level_unsigned(body, "version").value_or(1);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Floor keeps the remainder non-negative even before 1970: a time of -0.25 s gives second -1
    // and 750000000 ns, printed as 23:59:59.750. Truncating would give second 0 and a negative
    // fraction.
    auto secs = floor<seconds>(t);
    auto nanos = duration_cast<nanoseconds>(t - secs).count();
    std::time_t tt = system_clock::to_time_t(secs);
    std::tm tm{};
    // The reentrant form fills a local struct, so handlers running at once share no buffer.
    gmtime_r(&tt, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (nanos != 0) {
        // The shortest of three widths that loses nothing: 120000000 ns gives ".120", 1500000 ns
        // gives ".001500", and 1 ns gives ".000000001".
        if (nanos % 1000000 == 0)
            out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0)
            out += fmt::format(".{:06}", nanos / 1000);
        else
            out += fmt::format(".{:09}", nanos);
    }
    return out + "+00:00";
}

std::string record_json(std::chrono::system_clock::time_point t, std::uint64_t version) {
    return nlohmann::json{{"acceptedAt", rfc3339_utc(t)}, {"version", version}}.dump();
}

asio::awaitable<Response> status(Request&) {
    auto dir = eula_dir();
    // With no home there is no record to find, so the answer is null; accepting refuses instead,
    // as it could keep nothing.
    if (!dir)
        co_return json_ok("null");
    const fs::path folder = *dir;
    auto text = co_await rt::runtime().spawn_blocking(
        [&] { return read_route_file(folder, k_folder, k_record_name, is_json_text); });
    // Three layers: the job's own result, then a refusal reply, then the optional text. Only the
    // refusal is passed on; a failed job and an absent text both become null below.
    if (text && !*text)
        co_return std::move(text->error());
    if (!text || !**text)
        co_return json_ok("null");
    co_return json_ok(std::move(***text));
}

asio::awaitable<Response> accept_post(Request& request) {
    auto body = co_await request.read_body();
    if (!body)
        co_return std::move(body.error());
    // A body without a usable version still counts as an acceptance, of version 1.
    std::uint64_t version = requested_version(*body);
    auto dir = eula_dir();
    if (!dir)
        co_return no_home_response();
    // By-reference captures only: see the store's PUT.
    auto outcome = co_await rt::runtime().spawn_blocking([&]() -> Response {
        auto folder = open_route_dir(*dir, true, k_folder);
        if (!folder)
            return std::move(folder.error());
        auto record = record_json(std::chrono::system_clock::now(), version);
        if (auto err = util::write_file_atomic_at(folder->get(), k_record_name, record, 0600)) {
            return text_response(http::status::internal_server_error,
                                 std::string(util::stage_word(err->stage)) + ": " + err->text);
        }
        // Doubled braces are literal ones in fmt, so version 3 gives {"ok":true,"version":3}.
        return json_ok(fmt::format(R"({{"ok":true,"version":{}}})", version));
    });
    if (!outcome)
        co_return text_response(http::status::internal_server_error, outcome.error());
    // Refusals and write errors arrive as replies too, so the status tells whether a record was
    // really stored.
    if (outcome->result() == http::status::ok) {
        log_init::info("api.eula", "accepted", {{"version", version}});
    }
    co_return std::move(*outcome);
}

void register_routes() {
    register_route(http::verb::get, "/api/eula/status", status);
    register_route(http::verb::post, "/api/eula/accept", accept_post);
}

} // namespace zelvora_lab::api::eula
