#include "api/discovery.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "log/failure_log.hpp"
#include "log/log_init.hpp"
#include "log/startup_marks.hpp"
#include "rt/runtime.hpp"
#include "util/atomic_file.hpp"
#include "util/data_folder.hpp"
#include "util/home.hpp"
#include "util/json.hpp"
#include "util/unique_fd.hpp"
#include "zelvora_lab/version.hpp"

namespace zelvora_lab::api::token {

namespace {

namespace asio = boost::asio;

constexpr const char* k_log_target = "zelvora_lab::api::token";

// Which check is the current one: a check started earlier ends at its next tick.
std::atomic<std::uint64_t> g_publication{0};
std::atomic<bool> g_discovery_withdrawn{false};
std::mutex g_discovery_mutex;
// The check writes every second while the record is missing: a folder that cannot take it
// (read-only, full, a link to nowhere) is told once, not once a second.
log_init::FailureLog g_publish_log(k_log_target);

void warn(const std::string& text) {
    log_init::plain(log_init::Level::warn, k_log_target, text);
}

// Writes the record; answers the line that says what failed, or nothing once it is written.
std::optional<std::string> write_record(const std::string& url, std::uint16_t port,
                                        const std::filesystem::path& dir) {
    if (std::error_code ec = util::create_private_dirs(dir, dir))
        return "api token: create_dir_all failed: " +
               util::folder_link_problem(dir).value_or(ec.message());
    auto made = token();
    startup_marks::mark("api token made");
    if (!made) {
        // Publishing a token the gate would not accept helps no one.
        return "api token: no API token; not writing api-port.json: " + made.error();
    }
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    nlohmann::json record = {
        {"at", seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds)},
        {"pid", static_cast<std::uint32_t>(::getpid())},
        {"port", port},
        {"token", *made},
        {"url", url},
        {"version", k_version},
    };
    // A plain ".tmp" sibling is a leftover of an older, interrupted write: remove it, never
    // follow it.
    auto stale = dir / k_discovery_file;
    stale += ".tmp";
    (void)::unlink(stale.c_str());
    auto failed = util::write_file_atomic(dir / k_discovery_file, record.dump(), 0600);
    if (!failed)
        return std::nullopt;
    using Stage = util::AtomicWriteError::Stage;
    return (failed->stage == Stage::rename     ? "api token: rename failed: "
            : failed->stage == Stage::sync_dir ? "api token: folder sync failed: "
                                               : "api token: write tmp failed: ") +
           failed->text;
}

// One publication through the failure log: true when the record was written.
bool publish(const std::string& url, std::uint16_t port, const std::filesystem::path& dir) {
    if (auto failure = write_record(url, port, dir)) {
        g_publish_log.failed(log_init::Level::warn, *failure, *failure);
        return false;
    }
    g_publish_log.succeeded("api token: api-port.json written again");
    return true;
}

asio::awaitable<void> keep_published(std::filesystem::path dir, std::string url, std::uint16_t port,
                                     std::uint64_t publication) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    for (;;) {
        tick.expires_after(k_discovery_check);
        co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
        if (g_publication.load() != publication || g_discovery_withdrawn.load())
            co_return;
        auto republished = co_await rt::runtime().spawn_blocking([&] {
            std::lock_guard lock(g_discovery_mutex);
            // A folder that is gone stays gone: it is not this check's to make again.
            std::error_code ec;
            if (!std::filesystem::is_directory(dir, ec) ||
                !discovery_needs_publishing(dir / k_discovery_file) || g_discovery_withdrawn.load())
                return false;
            return publish(url, port, dir);
        });
        if (republished && *republished)
            log_init::info("static_server", "discovery file published again", {{"port", port}});
    }
}

} // namespace

bool publish_discovery_file(const std::string& url, std::uint16_t port,
                            const std::optional<std::filesystem::path>& dir) {
    if (!dir) {
        warn("api token: no HOME; cannot write api-port.json");
        return false;
    }
    // A new server: its first failure is told whatever an earlier one logged.
    g_publish_log.reset();
    return publish(url, port, *dir);
}

bool discovery_needs_publishing(const std::filesystem::path& file) {
    // Only a missing record needs writing: one that cannot be opened or read now (out of
    // descriptors, say) is most likely still ours, and a write would fail the same way.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    util::UniqueFd owned(fd);
    std::string text(4096, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    auto record = util::parse_json(text);
    if (!record || !record->is_object())
        return true;
    auto pid = record->find("pid");
    if (pid == record->end() || !pid->is_number_unsigned())
        return true;
    auto owner = pid->get<std::uint64_t>();
    if (owner == static_cast<std::uint64_t>(::getpid()))
        return false;
    return owner == 0 || owner > INT32_MAX ||
           (::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH);
}

void keep_discovery_file(const std::string& url, std::uint16_t port) {
    auto dir = zelvora_dir();
    if (!dir)
        return;
    g_discovery_withdrawn = false;
    rt::runtime().spawn(keep_published(*dir, url, port, ++g_publication));
}

void withdraw_discovery_file() {
    std::lock_guard lock(g_discovery_mutex);
    g_discovery_withdrawn = true;
    delete_discovery_file();
}

} // namespace zelvora_lab::api::token
