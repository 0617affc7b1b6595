/*
 * Answers the two dialog routes and the read and write routes of /api/file, and decides which
 * paths they may use. A file request passes through checked_path, whose call to inspect turns the
 * client's path into a resolved target; the file is opened or written by that target, while the
 * given path serves logs and replies. Opening and writing run on the blocking pool, and an upload
 * goes piece by piece into a PendingWrite before its commit. The dialog handlers build a
 * PanelRequest and share answer_panel. The installed panel, its time limit and the open flag are
 * shared by the whole process.
 */
#include "api/files.hpp"
#include "api/file_write.hpp"

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "log/log_init.hpp"
#include "rt/runtime.hpp"
#include "util/home.hpp"
#include "util/unique_fd.hpp"

namespace zelvora_lab::api::files {

namespace {

namespace http = boost::beast::http;
using util::UniqueFd;

constexpr const char* k_target = "zelvora_lab::api::files";

// These texts have static storage, so a verdict can travel as a string_view; checked_path puts it
// in the log and, behind "unsafe path: ", in the 400 reply.
constexpr std::string_view k_reason_empty = "empty path";
constexpr std::string_view k_reason_relative = "path must be absolute";
constexpr std::string_view k_reason_nul = "path contains a NUL byte";
constexpr std::string_view k_reason_dotdot = "path contains '..'";
constexpr std::string_view k_reason_system = "path lives under a protected system directory";
constexpr std::string_view k_reason_home =
    "path lives under a protected credential/persistence directory";
constexpr std::string_view k_reason_dotfile = "path is a protected home dotfile";

// Leading bytes of a path under a system place: the platform's own folders, and Linux's boot,
// kernel and device file systems, whose "files" are live interfaces rather than documents.
constexpr std::string_view k_system_prefixes[] = {
    "/etc/",
    "/private/etc/",
    "/System/",
    "/Library/Apple/",
    "/Library/Application Support/.MobileBackups/",
    "/usr/",
    "/sbin/",
    "/bin/",
    "/var/db/",
    "/private/var/db/",
    "/boot/",
    "/proc/",
    "/sys/",
    "/dev/",
};
// Places in the home folder that hold credentials or start programs: a write there would run
// code at the next log-in or hand over a key. Our own data folder holds the API token.
constexpr std::string_view k_home_places[] = {
    "/.ssh/",
    "/.gnupg/",
    "/.aws/",
    "/Library/LaunchAgents/",
    "/Library/LaunchDaemons/",
    "/.config/autostart/",
    "/.config/systemd/",
    "/.config/environment.d/",
    "/.local/bin/",
    "/.local/share/applications/",
    "/.zelvora-lab/",
};

// Guards the g_panel pointer alone. answer_panel copies the pointer under the lock and lets go
// before it waits, so an open panel does not block set_file_panel.
std::mutex g_panel_mutex;
std::shared_ptr<FilePanel> g_panel;
// Read once as a wait begins, so a new limit applies to later panels and not to one already
// showing.
std::atomic<std::int64_t> g_panel_timeout_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(k_default_panel_timeout).count()};
// True while a panel request waits for its panel.
std::atomic<bool> g_panel_open{false};

// Starts one panel for rt::await_callback: its answer resumes the request; the returned
// function hides the panel.
struct ShowPanel {
    // Shared ownership keeps this panel alive for the call even if set_file_panel installs another
    // meanwhile.
    std::shared_ptr<FilePanel> panel;
    PanelRequest request;
    // The request is moved out here, so one ShowPanel can start a single panel.
    std::function<void()> operator()(PanelAnswer answer) {
        return panel->show(std::move(request), std::move(answer));
    }
};

std::vector<std::string_view> components(std::string_view path) {
    return path_components(path);
}

// Puts "/" before each part and none at the end: "a" and "b" give "/a/b". No parts at all stand
// for the root, "/".
std::string join(const std::vector<std::string_view>& parts) {
    if (parts.empty())
        return "/";
    std::string out;
    for (auto part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

// Splits and joins the text without asking the disk, so it also has an answer for a path that does
// not exist.
std::string lexical(std::string_view path) {
    return join(components(path));
}

// realpath follows every link and needs the whole path to exist, so none can mean missing,
// unreadable or too long. The C string ends at the first NUL byte, which is one reason inspect
// refuses such paths before it calls this.
std::optional<std::string> real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr)
        return std::nullopt;
    return std::string(buf);
}

// The parent-resolved form: the parent folder resolved, the last component kept as it is.
std::string parent_resolved(const std::string& path) {
    // The parent has to exist but the last component does not, which suits a file about to be
    // created. If "/link" leads to "/data", then "/link/new.txt" becomes "/data/new.txt". When the
    // parent cannot be resolved, the path comes back unchanged.
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    auto real = real_path(parent);
    if (!real)
        return path;
    std::string out = *real;
    // A resolved root already ends in "/", and a second slash would give "//name".
    if (out.back() != '/')
        out += '/';
    out += path.substr(slash + 1);
    return out;
}

// H forms: HOME without its trailing "/", and that folder with its links resolved.
std::vector<std::string> home_forms() {
    // With HOME set to "/home/u/" the first form is "/home/u"; if that is a link to "/data/u",
    // both are returned, so a path is matched under either spelling. When HOME is unset, not UTF-8
    // or made of slashes only, the list is empty and reason_for is left with the system prefixes.
    std::vector<std::string> out;
    const char* raw = std::getenv("HOME");
    if (raw == nullptr)
        return out;
    std::string home(raw);
    if (!util::is_valid_utf8(home))
        return out;
    while (!home.empty() && home.back() == '/')
        home.pop_back();
    if (home.empty())
        return out;
    out.push_back(home);
    // The root is not taken as a home form: it has no components, so a dot name directly under "/"
    // would then count as a home dotfile.
    if (auto real = real_path(home); real && *real != home && *real != "/")
        out.push_back(*real);
    return out;
}

// Judges one spelling of a path by its text and resolves nothing, which is why inspect calls it
// once for each form. The first match decides the reason, system prefixes before home rules.
std::optional<std::string_view> reason_for(std::string_view text,
                                           const std::vector<std::string>& homes) {
    // Five is the length of the shortest prefixes, such as "/etc/", so a shorter text cannot
    // match. The closing slash of each prefix keeps "/etcetera/x" from matching "/etc/".
    if (text.size() >= 5) {
        for (auto prefix : k_system_prefixes) {
            if (text.starts_with(prefix))
                return k_reason_system;
        }
    }
    for (const auto& home : homes) {
        for (auto place : k_home_places) {
            // For the home "/home/u", the text "/home/u/.ssh/id" leaves "/.ssh/id" after seven
            // characters and matches. "/home/u2/.ssh/id" leaves "2/.ssh/id", which the leading
            // slash of the place rules out.
            if (text.size() >= home.size() + place.size() && text.starts_with(home) &&
                text.substr(home.size()).starts_with(place)) {
                return k_reason_home;
            }
        }
        std::size_t slash = text.rfind('/');
        if (slash == std::string_view::npos)
            continue;
        // Applies to names directly in the home folder: "/home/u/.bashrc" splits into "/home/u"
        // and ".bashrc" and is refused, while "/home/u/docs/.x" has a different parent and passes
        // this test.
        std::string_view last = text.substr(slash + 1);
        std::string_view parent = slash == 0 ? std::string_view("/") : text.substr(0, slash);
        if (!last.empty() && last.front() == '.' && util::is_valid_utf8(last) &&
            components(parent) == components(home)) {
            return k_reason_dotfile;
        }
    }
    return std::nullopt;
}

// The rule's verdict and, when accepted, the form of the path that the file call walks.
struct Inspected {
    std::optional<std::string_view> reason;
    std::string target;
};

// The plain text checks come first because later steps rely on them: front() needs a non-empty
// path, and the C calls would cut the text at a NUL byte. A refusal leaves target empty.
Inspected inspect(std::string_view path) {
    if (path.empty())
        return {k_reason_empty, {}};
    if (path.front() != '/')
        return {k_reason_relative, {}};
    if (path.find('\0') != std::string_view::npos)
        return {k_reason_nul, {}};
    // Compares whole components, so "/a/../b" is refused and "/a/..b" is not. The loop runs up to
    // and including size(), and the last component ends at size() when no slash follows it.
    for (std::size_t i = 0; i <= path.size();) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (path.substr(i, slash - i) == "..")
            return {k_reason_dotdot, {}};
        i = slash + 1;
    }
    std::string given(path);
    // This form stands in when the whole path cannot be resolved, as for a file that a PUT is
    // about to create.
    std::string by_parent = lexical(parent_resolved(given));
    std::optional<std::string> whole = real_path(given);
    auto homes = home_forms();
    // The fully resolved form first: a link anywhere in the path, its last component included,
    // is judged by where it leads.
    for (const std::string& form : {whole.value_or(by_parent), by_parent, given, lexical(given)}) {
        if (auto reason = reason_for(form, homes))
            return {reason, {}};
    }
    // For an existing link the target is the place it leads to, so a write reaches the linked file
    // and not the link. A new file gets its resolved parent plus its own name.
    return {std::nullopt, whole.value_or(by_parent)};
}

struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

Result<OpenedFile> open_for_read(const std::string& target) {
    auto parts = components(target);
    UniqueFd fd;
    // The root has no last component, and parts.size() - 1 would wrap round to a huge number. Once
    // opened, it is refused below as not a regular file.
    if (parts.empty()) {
        fd = UniqueFd(::open("/", O_RDONLY | O_CLOEXEC));
    } else {
        // Walks to the folder that holds the file and leaves the last component to openat, whose
        // O_NOFOLLOW makes the call fail if that name has become a link since inspect looked.
        auto dir = open_folder(parts, parts.size() - 1, O_PATH);
        if (!dir)
            return fail(dir.error());
        // openat needs a NUL-terminated name, which a string_view does not promise.
        std::string name(parts.back());
        // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
        fd = UniqueFd(
            ::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (!fd)
        return fail(os_error(errno));
    // Type and size come from the open descriptor and not from the path, so they describe the very
    // file that will be sent even if its name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(os_error(errno));
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file");
    // A file of exactly k_max_file_bytes still passes. The cast follows the regular-file test.
    if (static_cast<std::uint64_t>(st.st_size) > k_max_file_bytes)
        return fail(fmt::format("file larger than {} bytes", k_max_file_bytes));
    // The flag was needed for the open alone and is cleared for the reads that follow; a failure
    // to clear it does not fail the request.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// JSON quoting escapes line breaks and control characters, so text from a client stays on one log
// line. Without the replace handler, dump would throw on bytes that are not UTF-8.
std::string quote_text(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The path as text: bytes that are not UTF-8 become U+FFFD.
std::string to_text(std::string_view bytes) {
    if (util::is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The high bits of the first byte give the length of the character; 0 marks a byte that
        // cannot start one.
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        // A bad byte is replaced alone and the scan moves on by one, so it cannot swallow a good
        // neighbour: C3 41 claims two bytes, fails the check, and becomes U+FFFD followed by "A".
        if (len > 0 && i + len <= bytes.size() && util::is_valid_utf8(bytes.substr(i, len))) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// How a panel's wait ended when the user did not answer.
enum class PanelEnd { client_gone, timed_out };

// Waits for the client to go away or for the panel's time limit, whichever comes first.
asio::awaitable<PanelEnd> panel_watch(ClientLink* client, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // Without a client link there is no closing to notice, and the time limit alone ends the wait.
    if (client == nullptr) {
        co_await timer.async_wait(asio::use_awaitable);
        co_return PanelEnd::timed_out;
    }
    // The operator cancels the wait that loses, and the index tells which one finished: 0 for the
    // client, 1 for the timer.
    auto first = co_await (client->closed() || timer.async_wait(asio::use_awaitable));
    co_return first.index() == 0 ? PanelEnd::client_gone : PanelEnd::timed_out;
}

// Holds the one panel slot for as long as the request that took it waits.
struct PanelSlot {
    // Tests and sets the flag in one step, so of two requests arriving together one gets true and
    // the other is answered with 409.
    static bool take() {
        bool expected = false;
        return g_panel_open.compare_exchange_strong(expected, true);
    }
    PanelSlot() = default;
    PanelSlot(const PanelSlot&) = delete;
    PanelSlot& operator=(const PanelSlot&) = delete;
    // Frees the slot however the request ends, by an answer, a cancelled wait or an exception. An
    // object may therefore exist only after take() returned true, or it would free a slot held by
    // another request.
    ~PanelSlot() { g_panel_open.store(false); }
};

// Shows the panel and answers from its callback: the request waits without holding any thread,
// so panels left open for minutes take nothing from the blocking pool. The panel is hidden when
// the client goes away or the time limit passes. One panel at a time: a request that finds one
// open is answered at once.
asio::awaitable<Response> answer_panel(Request& request, PanelRequest panel_request,
                                       const char* what) {
    using namespace asio::experimental::awaitable_operators;
    std::shared_ptr<FilePanel> panel;
    {
        std::lock_guard lock(g_panel_mutex);
        panel = g_panel;
    }
    // One 204 reply serves three cases: no panel installed, the time limit passed, and an answer
    // without a path.
    auto cancelled = [what] {
        log_init::plain(log_init::Level::debug, k_target,
                        fmt::format("api: {} cancelled by user", what));
        return empty_response(http::status::no_content);
    };
    if (!panel)
        co_return cancelled();
    if (!PanelSlot::take()) {
        log_init::plain(log_init::Level::info, k_target,
                        fmt::format("api: {} refused: {}", what, k_panel_busy_text));
        co_return text_response(http::status::conflict, k_panel_busy_text);
    }
    PanelSlot slot;
    ShowPanel show{panel, std::move(panel_request)};
    // Index 0 carries the panel's answer and index 1 the reason the watch ended. The limit is read
    // here, as the wait starts.
    auto outcome =
        co_await (rt::await_callback<std::optional<std::string>>(std::move(show), std::nullopt) ||
                  panel_watch(request.client, panel_timeout()));
    if (outcome.index() == 1 && std::get<1>(outcome) == PanelEnd::client_gone) {
        log_init::plain(log_init::Level::debug, k_target,
                        fmt::format("api: {} hidden: the client closed its connection", what));
        co_return empty_response(http::status::no_content);
    }
    // The index is tested first because get<0> throws when the watch has won.
    if (outcome.index() == 1 || !std::get<0>(outcome))
        co_return cancelled();
    std::string path = to_text(*std::get<0>(outcome));
    log_init::plain(log_init::Level::info, k_target, fmt::format("api: {} \u2192 {}", what, path));
    co_return text_response(http::status::ok, path);
}

// None means the parameter is absent. An empty value is returned as it is, so that inspect refuses
// it with its own reason.
std::optional<std::string> path_param(const Request& request) {
    auto q = request.query_map();
    auto it = q.find("path");
    if (it == q.end())
        return std::nullopt;
    return it->second;
}

Response missing_path() {
    return text_response(http::status::bad_request, "missing ?path= query param");
}

// A file call's `path` parameter as given, with the rule's form of it that the call walks.
struct CheckedPath {
    std::string path;
    std::string target;
};

// The `path` parameter of the file call `what`, checked by the rule; or the 400 answer that
// refuses it, for a missing parameter or an unsafe path (the latter logged with its reason).
tl::expected<CheckedPath, Response> checked_path(const Request& request, std::string_view what) {
    // The given path is moved into the result last, after inspect and the log line have used it.
    auto path = path_param(request);
    if (!path)
        return tl::unexpected(missing_path());
    Inspected checked = inspect(*path);
    if (checked.reason) {
        log_init::plain(log_init::Level::warn, k_target,
                        fmt::format("api: {} rejected unsafe path {}: {}", what, quote_text(*path),
                                    *checked.reason));
        return tl::unexpected(text_response(http::status::bad_request,
                                            fmt::format("unsafe path: {}", *checked.reason)));
    }
    return CheckedPath{std::move(*path), std::move(checked.target)};
}

} // namespace

// A request already waiting holds its own reference, so replacing the panel does not destroy the
// one it shows.
void set_file_panel(std::shared_ptr<FilePanel> panel) {
    std::lock_guard lock(g_panel_mutex);
    g_panel = std::move(panel);
}

void set_panel_timeout(std::chrono::milliseconds timeout) {
    g_panel_timeout_ms.store(timeout.count());
}

std::chrono::milliseconds panel_timeout() {
    return std::chrono::milliseconds(g_panel_timeout_ms.load());
}

// Looks at the text as given, without resolving links in it or checking that it is absolute;
// check_safe_write_path applies the full rule.
std::optional<std::string_view> forbidden_reason(std::string_view path) {
    return reason_for(path, home_forms());
}

// Asks the disk about links, so the verdict holds for the moment of the call.
std::optional<std::string_view> check_safe_write_path(std::string_view path) {
    return inspect(path).reason;
}

asio::awaitable<Response> dialog_open(Request& request) {
    auto q = request.query_map();
    std::string ext = q.contains("ext") ? q.find("ext")->second : std::string();
    std::string description = q.contains("description") ? q.find("description")->second : ext;
    std::vector<std::string> exts;
    // Splits at commas, trims each piece and drops empty ones: "png, jpg," gives "png" and "jpg".
    // The cast matters because isspace is undefined for negative char values.
    for (std::size_t i = 0; i <= ext.size();) {
        std::size_t comma = ext.find(',', i);
        if (comma == std::string::npos)
            comma = ext.size();
        std::string_view piece = std::string_view(ext).substr(i, comma - i);
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front())))
            piece.remove_prefix(1);
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back())))
            piece.remove_suffix(1);
        if (!piece.empty())
            exts.emplace_back(piece);
        i = comma + 1;
    }
    std::string listed;
    for (const auto& e : exts)
        listed += (listed.empty() ? "" : ", ") + quote_text(e);
    log_init::plain(
        log_init::Level::info, k_target,
        fmt::format("api: dialog_open exts=[{}] description={}", listed, quote_text(description)));
    PanelRequest panel_request;
    panel_request.kind = PanelRequest::Kind::open;
    // With no extension left the panel gets no filter, and the description goes no further than
    // the log.
    if (!exts.empty())
        panel_request.filter = PanelFilter{description, exts};
    co_return co_await answer_panel(request, std::move(panel_request), "dialog_open");
}

asio::awaitable<Response> dialog_save(Request& request) {
    auto q = request.query_map();
    std::string suggested = q.contains("suggested") ? q.find("suggested")->second : "untitled";
    std::optional<std::string> ext;
    if (auto it = q.find("ext"); it != q.end())
        ext = it->second;
    log_init::plain(log_init::Level::info, k_target,
                    fmt::format("api: dialog_save suggested={} ext={}", quote_text(suggested),
                                ext ? quote_text(*ext) : std::string("none")));
    PanelRequest panel_request;
    panel_request.kind = PanelRequest::Kind::save;
    panel_request.suggested_name = suggested;
    // Unlike dialog_open, the value is not split at commas: "png" gives a filter named "png" with
    // that single extension.
    if (ext)
        panel_request.filter = PanelFilter{*ext, {*ext}};
    co_return co_await answer_panel(request, std::move(panel_request), "dialog_save");
}

asio::awaitable<Response> file_get(Request& request) {
    auto checked = checked_path(request, "file_get");
    if (!checked)
        co_return std::move(checked.error());
    const std::string& path = checked->path;
    const std::string& target = checked->target;
    log_init::plain(log_init::Level::info, k_target, fmt::format("api: file_get \u2190 {}", path));
    // The lambda borrows target, which stays valid because checked lives in this coroutine's frame
    // until the wait ends.
    auto opened =
        co_await rt::runtime().spawn_blocking([&target] { return open_for_read(target); });
    // Any failure to open, a missing file included, is answered with 500 and the error text.
    if (!opened) {
        log_init::plain(
            log_init::Level::error, k_target,
            fmt::format("api: file_get read failed for {}: {}", quote_text(path), opened.error()));
        co_return text_response(http::status::internal_server_error,
                                fmt::format("read {}: {}", path, opened.error()));
    }
    // The body stays empty: the open descriptor and its size move into the request, which owns
    // them from here on.
    request.file_reply = FileReply{std::move(opened->fd), opened->size};
    co_return bytes_response(std::string(), "application/octet-stream");
}

asio::awaitable<Response> file_put(Request& request) {
    auto checked = checked_path(request, "file_put");
    if (!checked)
        co_return std::move(checked.error());
    const std::string& path = checked->path;
    const std::string& target = checked->target;
    // Once the exit has begun, a new write could only leave its sibling behind: the client may
    // try again once the studio runs again.
    auto closing = [&] {
        log_init::plain(
            log_init::Level::info, k_target,
            fmt::format("api: file_put refused {}: {}", quote_text(path), k_closing_text));
        return text_response(http::status::service_unavailable, k_closing_text);
    };
    // Asked before anything is created, so a request that comes during the exit leaves no
    // temporary file.
    if (writes_closed())
        co_return closing();
    // Asks again whether writes are closed, because the exit may have begun during the upload; the
    // failure is then told as 503 and not as 500.
    auto write_failed = [&](const std::string& error) {
        if (writes_closed())
            return closing();
        log_init::plain(
            log_init::Level::error, k_target,
            fmt::format("api: file_put write failed for {}: {}", quote_text(path), error));
        return text_response(http::status::internal_server_error,
                             fmt::format("write {}: {}", path, error));
    };
    auto& rt = rt::runtime();
    auto started = co_await rt.spawn_blocking([&target] { return PendingWrite::start(target); });
    if (!started)
        co_return write_failed(started.error());
    // started owns the write and has to outlive this reference, the sink and the pool tasks that
    // use it.
    PendingWrite& pending = **started;

    // The sink can answer only true or false, so the cause of a failed write is kept here to tell
    // it apart from a failed upload.
    std::optional<std::string> sink_error;
    // Waits for each piece to be written before it asks for more, so the borrowed view stays valid
    // for the pool task. The closure must stay alive while its coroutine runs, since the captures
    // live in it.
    PieceSink sink = [&](std::string_view piece) -> asio::awaitable<bool> {
        auto wrote = co_await rt.spawn_blocking([&] { return pending.write(piece); });
        if (!wrote)
            sink_error = wrote.error();
        co_return wrote.has_value();
    };
    auto streamed = co_await request.stream_body(sink);
    if (!streamed) {
        // The unfinished write is dropped before any reply is made, on the pool because it may
        // touch the disk.
        co_await rt.spawn_blocking([&pending] { pending.abandon(); });
        if (sink_error)
            co_return write_failed(*sink_error);
        Response refusal = std::move(streamed.error());
        if (refusal.result() == http::status::bad_request) {
            log_init::plain(
                log_init::Level::error, k_target,
                fmt::format("api: file_put body collect failed: {}",
                            refusal.body().substr(std::string_view("body read: ").size())));
        }
        co_return refusal;
    }
    log_init::info("api.files", "file_put", {{"path", path}, {"bytes", *streamed}});
    // Success is answered only after this returns. The reply's body is the number of bytes
    // received, so an upload of 1024 bytes gets "1024".
    auto committed = co_await rt.spawn_blocking([&pending] { return pending.commit(); });
    if (!committed)
        co_return write_failed(committed.error());
    co_return text_response(http::status::ok, std::to_string(*streamed));
}

// Reading and writing share one path and are told apart by the verb.
void register_routes() {
    register_route(http::verb::get, "/api/dialog/open", dialog_open);
    register_route(http::verb::get, "/api/dialog/save", dialog_save);
    register_route(http::verb::get, "/api/file", file_get);
    register_route(http::verb::put, "/api/file", file_put);
}

} // namespace zelvora_lab::api::files
