/*
 * Serves the three still-export routes, with one shared piece of state: the report of the last
 * stored file, kept as ready JSON text. A POST only puts a command on the agent queue and answers
 * at once. The picture comes back later as a PUT, which checks the name, opens the folder, reads
 * the body and writes the file on the blocking pool. Only after that write succeeds does the PUT
 * swap in a new report, which GET returns unchanged. A failed upload therefore leaves the previous
 * report standing.
 */
#include "api/export.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <system_error>

#include "api/file_write.hpp"
#include "api/private_dir.hpp"
#include "api/state.hpp"
#include "log/log_init.hpp"
#include "rt/runtime.hpp"
#include "util/atomic_file.hpp"
#include "util/home.hpp"

namespace zelvora_lab::api::export_ {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* k_target = "zelvora_lab::api::export";
// Exported stills are for the user and the programs they run: readable by all.
constexpr mode_t k_file_mode = 0644;
constexpr RouteFolder k_folder{k_target, "api: export png", "qa dir"};

// The replace handler matters: with the default strict one, dump throws on invalid UTF-8, and file
// names and paths may hold any bytes.
std::string json_quoted(std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A path as text: invalid UTF-8 becomes U+FFFD.
std::string lossy(const fs::path& path) {
    // Dumping swaps the bad bytes for U+FFFD and adds quotes and escapes; parsing the result takes
    // the quotes and escapes off again.
    return json::parse(json_quoted(path.string())).get<std::string>();
}

void log_error(std::string text) {
    log_init::plain(log_init::Level::error, k_target, text);
}

Response server_error(std::string text) {
    return text_response(http::status::internal_server_error, text);
}

// The last export report, kept as its JSON text: a read copies a pointer, a write swaps one.
class ReportMirror {
public:
    // The returned pointer keeps its text alive, so a reader can go on using it after a replace
    // has swapped in another.
    std::shared_ptr<const std::string> read() const {
        std::shared_lock lock(m_lock);
        return m_text;
    }
    void replace(std::string text) {
        // The new string is built before the lock is taken, so readers wait only for the pointer
        // swap.
        auto next = std::make_shared<const std::string>(std::move(text));
        std::unique_lock lock(m_lock);
        m_text = std::move(next);
    }

private:
    mutable std::shared_mutex m_lock;
    std::shared_ptr<const std::string> m_text = std::make_shared<const std::string>("null");
};

ReportMirror& report_mirror() {
    // Never destroyed, so a handler still running during static destruction finds a valid mirror.
    static auto* mirror = new ReportMirror();
    return *mirror;
}

// The result views the text held in `q`, so the map must outlive it.
std::optional<std::string_view> query_value(const QueryMap& q, const char* key) {
    auto it = q.find(key);
    if (it == q.end())
        return std::nullopt;
    return std::string_view(it->second);
}

asio::awaitable<Response> post_png(Request& request) {
    auto opts = co_await request.read_json_body(json::object());
    if (!opts)
        co_return std::move(opts.error());
    state::enqueue(json{{"kind", "export.png"}, {"opts", std::move(*opts)}});
    co_return state::accepted(R"({"status":"queued","kind":"export.png"})");
}

asio::awaitable<Response> get_png(Request&) {
    co_return state::json_ok(*report_mirror().read());
}

asio::awaitable<Response> put_png_file(Request& request) {
    auto q = request.query_map();
    auto name_it = q.find("name");
    if (name_it == q.end())
        co_return text_response(http::status::bad_request, "missing ?name= query param");
    const std::string name = name_it->second;
    if (auto reason = check_safe_filename(name)) {
        log_init::plain(log_init::Level::warn, k_target,
                        "api: export png rejected filename " + json_quoted(name) + ": " + *reason);
        co_return text_response(http::status::bad_request, "unsafe filename: " + *reason);
    }
    const std::uint64_t w = parse_query_number(query_value(q, "w"), 0);
    const std::uint64_t h = parse_query_number(query_value(q, "h"), 0);
    const std::uint64_t ppi = parse_query_number(query_value(q, "ppi"), 72);
    // An early answer that spares the folder and body work during exit. The exit may still begin
    // after this check, so RouteWrite::begin decides again just before the write.
    if (files::writes_closed())
        co_return text_response(http::status::service_unavailable, files::k_closing_text);

    auto dir = qa_dir();
    if (!dir)
        co_return no_home_response();
    auto folder = co_await make_private_dir(*dir, k_folder);
    if (!folder)
        co_return std::move(folder.error());
    const fs::path target = *dir / name;

    auto body = co_await request.read_body();
    if (!body)
        co_return std::move(body.error());

    // Capturing by reference works because this coroutine stays suspended, with its locals alive,
    // until the job ends. An empty string means success; any other text is the error.
    auto written = co_await rt::runtime().spawn_blocking([&]() -> std::string {
        // Held until the lambda returns, so the exit path counts this write until the rename or
        // clean-up is over.
        auto landing = files::RouteWrite::begin();
        if (!landing)
            return files::k_closing_text;
        // Writes relative to the opened folder, not through `target`, which serves only for
        // messages and the report.
        auto err = util::write_file_atomic_at(folder->get(), name, *body, k_file_mode,
                                              util::SiblingForm::hidden);
        return err ? err->text : std::string();
    });
    const std::string write_error = written ? *written : written.error();
    if (write_error == files::k_closing_text)
        co_return text_response(http::status::service_unavailable, files::k_closing_text);
    if (!write_error.empty()) {
        log_error("api: export png write failed for " + target.string() + ": " + write_error);
        co_return server_error("write " + lossy(target) + ": " + write_error);
    }

    const std::string path_text = lossy(target);
    log_init::info("api.export", "export_png", {{"path", path_text}, {"bytes", body->size()}});
    // The w, h and ppi values are those of the query, not read from the image; absent or malformed
    // ones appear as 0, 0 and 72.
    json report{{"at", now_ms()}, {"bytes", body->size()},
                {"h", h},         {"path", path_text},
                {"ppi", ppi},     {"w", w}};
    report_mirror().replace(report.dump(-1, ' ', false, json::error_handler_t::replace));
    co_return text_response(http::status::ok, path_text);
}

} // namespace

std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A negative count cast to unsigned would turn into a huge time.
    if (since.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::optional<fs::path> qa_dir() {
    auto home = util::home_dir();
    if (!home)
        return std::nullopt;
    return *home / ".zelvora-lab" / "qa";
}

std::uint64_t parse_query_number(std::optional<std::string_view> text, std::uint64_t fallback) {
    if (!text)
        return fallback;
    std::string_view digits = *text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return fallback;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return fallback;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `value` never wraps. With value 1844674407370955161, a next
        // digit of 5 gives exactly UINT64_MAX and passes; for 6 the limit drops to
        // 1844674407370955160 and the fallback is returned.
        if (value > (UINT64_MAX - d) / 10)
            return fallback;
        value = value * 10 + d;
    }
    return value;
}

void register_routes() {
    register_route(http::verb::post, "/api/export/png", post_png);
    register_route(http::verb::get, "/api/export/png", get_png);
    register_route(http::verb::put, "/api/export/png/file", put_png_file);
}

void reset_for_tests() {
    report_mirror().replace("null");
}

} // namespace zelvora_lab::api::export_
