#include "api/file_write.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/files.hpp"
#include "api/token.hpp"
#include "log/log_init.hpp"
#include "util/atomic_file.hpp"
#include "util/home.hpp"
#include "util/json.hpp"

namespace zelvora_lab::api::files {

namespace {

using util::UniqueFd;

constexpr const char* k_target = "zelvora_lab::api::files";
// A note is a few hundred bytes; anything much larger is not one of ours.
constexpr std::size_t k_max_note_bytes = 16 * 1024;

std::atomic<std::uint64_t> g_counter{0};

// This boot of the system: a writer noted in another boot is gone, whatever runs under its
// process id now. Empty when the system does not say.
const std::string& boot_id() {
    static const std::string id = [] {
        std::string out;
        UniqueFd fd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
        char buf[64];
        ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf) : -1;
        if (n > 0)
            out.assign(buf, static_cast<std::size_t>(n));
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }();
    return id;
}

std::string to_hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string join_folder(const std::vector<std::string_view>& parts, std::size_t count) {
    if (count == 0)
        return "/";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += '/';
        out += parts[i];
    }
    return out;
}

// The name of the sibling numbered `n` of the file `name`, written by process `pid`.
std::string sibling_name(std::string_view name, long long pid, std::uint64_t n) {
    return fmt::format("{}~{}-{}.tmp", util::hidden_sibling_stem(name), pid, n);
}

// The data folder's notes folder, made private on first use; none without a data folder.
UniqueFd open_notes_dir(bool create) {
    auto data = api::token::zelvora_dir();
    if (!data)
        return {};
    auto dir = *data / k_write_notes_dir;
    if (create && util::create_private_dirs(*data, dir))
        return {};
    return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool writer_alive(long long pid, const std::string& boot) {
    if (boot != boot_id())
        return false;
    if (pid <= 0 || pid > INT32_MAX)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos)
            slash = path.size();
        std::string_view part = path.substr(i, slash - i);
        if (!part.empty() && part != ".")
            out.push_back(part);
        i = slash + 1;
    }
    return out;
}

std::string os_error(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

Result<UniqueFd> open_folder(const std::vector<std::string_view>& parts, std::size_t count,
                             int last_flags, int* error) {
    auto failed = [error](int err) {
        if (error != nullptr)
            *error = err;
        return fail(os_error(err));
    };
    UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return failed(errno);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name(parts[i]);
        int flags = (i + 1 == count ? last_flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(dir.get(), name.c_str(), flags);
        if (fd < 0 && errno == EACCES && i + 1 == count && last_flags != O_PATH)
            fd = ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return failed(errno);
        dir = UniqueFd(fd);
    }
    return dir;
}

// What a write owns. The mutex guards the sibling's name and the note between the request's
// commit and an abandon from the exit path.
struct PendingWrite::State {
    std::mutex mutex;
    UniqueFd dir;
    UniqueFd file;
    std::string name;
    std::string tmp; // empty once renamed or removed
    UniqueFd notes;
    std::string note;       // empty when there is none (any more)
    bool abandoned = false; // once set, the write makes nothing more

    void drop_note() {
        if (!note.empty() && notes)
            (void)::unlinkat(notes.get(), note.c_str(), 0);
        note.clear();
    }
    void abandon() {
        std::lock_guard lock(mutex);
        abandoned = true;
        if (!tmp.empty() && dir) {
            (void)::unlinkat(dir.get(), tmp.c_str(), 0);
            tmp.clear();
        }
        drop_note();
    }
};

namespace {

// Never destroyed: a request still unwinding while the process exits (a server torn down by a
// static's destructor) ends its write after the statics of this file are gone.
std::mutex& live_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::set<std::shared_ptr<PendingWrite::State>>& live_writes() {
    static auto* writes = new std::set<std::shared_ptr<PendingWrite::State>>;
    return *writes;
}
// Set once the exit has begun (under `live_mutex`): from then on no write starts.
bool g_writes_closed = false;
// Whole-file writes of the other routes under way (under `live_mutex`), and their last end.
int g_route_writes = 0;
std::condition_variable& route_writes_ended() {
    static auto* ended = new std::condition_variable;
    return *ended;
}

std::string note_text(std::uint64_t n, const std::string& folder, const std::string& target,
                      const struct stat* sibling) {
    nlohmann::json record = {
        {"boot", boot_id()},
        {"folder_hex", to_hex(folder)},
        {"n", n},
        {"pid", static_cast<std::int64_t>(::getpid())},
        {"target_hex", to_hex(target)},
    };
    if (sibling != nullptr) {
        record["dev"] = static_cast<std::uint64_t>(sibling->st_dev);
        record["ino"] = static_cast<std::uint64_t>(sibling->st_ino);
    }
    return record.dump();
}

// Notes the write numbered `n` in the data folder before its sibling exists, synced, so a crash
// at any later moment leaves a note that names the sibling. A write that cannot be noted (no data
// folder, a full disk) goes on without one: the file matters more than its clean-up.
void note_write(PendingWrite::State& state, const std::string& folder, std::uint64_t n) {
    UniqueFd notes = open_notes_dir(true);
    if (!notes) {
        log_init::debug("api.files", "write not noted", {{"error", os_error(errno)}});
        return;
    }
    const std::string text = note_text(n, folder, state.name, nullptr);
    const std::string name = fmt::format("{}-{}.json", ::getpid(), n);
    UniqueFd fd(::openat(notes.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool written =
        fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written || ::fdatasync(fd.get()) != 0) {
        log_init::debug("api.files", "write not noted", {{"error", os_error(errno)}});
        if (fd)
            (void)::unlinkat(notes.get(), name.c_str(), 0);
        return;
    }
    (void)::fsync(notes.get());
    state.notes = std::move(notes);
    state.note = name;
}

// Once the sibling exists, its note gains the sibling's identity (device and inode), so the
// sweep removes only that very file; until then the note names a sibling that is still empty,
// which is all the sweep removes for a note without an identity. The note is replaced whole (a
// sibling of its own, "<note>~<pid>-<n>.tmp", renamed over it) but not synced: a kill cannot
// lose it, and a power cut that does leaves the sibling for the next write of its file to clear.
void note_identity(PendingWrite::State& state, const std::string& folder, std::uint64_t n) {
    struct stat st {};
    if (state.note.empty() || ::fstat(state.file.get(), &st) != 0)
        return;
    const std::string text = note_text(n, folder, state.name, &st);
    const std::string tmp = fmt::format("{}~{}-{}.tmp", state.note, ::getpid(), n);
    UniqueFd fd(::openat(state.notes.get(), tmp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool written =
        fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written ||
        ::renameat(state.notes.get(), tmp.c_str(), state.notes.get(), state.note.c_str()) != 0) {
        log_init::debug("api.files", "write identity not noted", {{"error", os_error(errno)}});
        if (fd)
            (void)::unlinkat(state.notes.get(), tmp.c_str(), 0);
    }
}

// The noted sibling, if the note still names one that can be judged: true when the note is
// done with (the sibling removed, or it is not there, or it is not the noted file), false when
// the note must stay for a later try (the folder could not be reached for now).
bool settle_note(const nlohmann::json& note, std::size_t& removed) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = note.find(key);
        if (it == note.end() || !it->is_string())
            return std::nullopt;
        return from_hex(it->get<std::string>());
    };
    auto number = [&](const char* key) -> std::optional<std::uint64_t> {
        auto it = note.find(key);
        if (it == note.end() || !it->is_number_unsigned())
            return std::nullopt;
        return it->get<std::uint64_t>();
    };
    auto folder = text("folder_hex");
    auto target = text("target_hex");
    auto dev = number("dev");
    auto ino = number("ino");
    auto n = number("n");
    auto pid = note.find("pid");
    if (!folder || !target || !n || pid == note.end() || !pid->is_number_integer())
        return true;
    // A note without the sibling's identity was written before the sibling: the writer died
    // before it wrote a byte, so only an empty file is its sibling.
    const bool identified = dev && ino;
    if (!identified && (note.contains("dev") || note.contains("ino")))
        return true;
    // The target is one name in one absolute folder, and the place passes the files routes'
    // path rule: a note, however written, can point only where those routes may write.
    if (target->empty() || *target == "." || *target == ".." ||
        target->find('/') != std::string::npos || target->find('\0') != std::string::npos ||
        folder->empty() || folder->front() != '/' || folder->find('\0') != std::string::npos)
        return true;
    std::string path = *folder == "/" ? "/" + *target : *folder + "/" + *target;
    if (check_safe_write_path(path))
        return true;
    auto parts = path_components(*folder);
    for (auto part : parts) {
        if (part == "..")
            return true;
    }
    int error = 0;
    auto dir = open_folder(parts, parts.size(), O_PATH, &error);
    if (!dir)
        return error == ENOENT || error == ENOTDIR || error == ELOOP;
    // Only the sibling the writer made: its name is rebuilt from the note, never taken from it.
    const std::string sibling = sibling_name(*target, pid->get<long long>(), *n);
    struct stat st {};
    if (::fstatat(dir->get(), sibling.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return true;
    if (identified ? static_cast<std::uint64_t>(st.st_dev) != *dev ||
                         static_cast<std::uint64_t>(st.st_ino) != *ino
                   : st.st_size != 0)
        return true;
    if (::unlinkat(dir->get(), sibling.c_str(), 0) == 0) {
        ++removed;
        return true;
    }
    return errno == ENOENT;
}

} // namespace

Result<std::unique_ptr<PendingWrite>> PendingWrite::start(const std::string& target) {
    auto parts = path_components(target);
    if (parts.empty())
        return fail(os_error(EISDIR));
    auto dir = open_folder(parts, parts.size() - 1, O_RDONLY);
    if (!dir)
        return fail(dir.error());
    std::string name(parts.back());
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat st {};
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            return fail(os_error(EISDIR));
        if (S_ISREG(st.st_mode)) {
            mode = st.st_mode & 07777;
            keep_mode = true;
        }
    } else if (errno != ENOENT) {
        return fail(os_error(errno));
    }
    // A writer of this target killed before its rename left its sibling behind: this write
    // clears it (a live writer's, ours included, stays).
    util::remove_stray_siblings_at(dir->get(), name);
    auto state = std::make_shared<State>();
    state->dir = std::move(*dir);
    state->name = std::move(name);
    // Live before anything of it is on disk, so an abandon on exit never misses it; once the
    // exit has begun, no write starts.
    {
        std::lock_guard lock(live_mutex());
        if (g_writes_closed)
            return fail(k_closing_text);
        live_writes().insert(state);
    }
    auto self = std::unique_ptr<PendingWrite>(new PendingWrite());
    self->m_state = state;
    const std::string folder = join_folder(parts, parts.size() - 1);
    {
        // Under the write's own lock: an abandon either comes first (nothing is made) or finds
        // the note and the sibling and takes both.
        std::lock_guard lock(state->mutex);
        for (int attempt = 0; attempt < 16 && !state->file; ++attempt) {
            if (state->abandoned)
                return fail(k_closing_text);
            // The number first, then its note, then the sibling: a crash between any two steps
            // leaves nothing that the next start's sweep does not find.
            const std::uint64_t n = g_counter.fetch_add(1);
            note_write(*state, folder, n);
            // The dead-writer sibling form, hidden: ".<name>~<pid>-<n>.tmp".
            state->tmp = sibling_name(state->name, ::getpid(), n);
            int fd = ::openat(state->dir.get(), state->tmp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0) {
                const int err = errno;
                state->tmp.clear();
                state->drop_note();
                if (err == EEXIST)
                    continue;
                return fail(os_error(err));
            }
            state->file = UniqueFd(fd);
            note_identity(*state, folder, n);
        }
        if (!state->file)
            return fail(os_error(EEXIST));
    }
    // The umask may have narrowed the old file's bits; the new file keeps them exactly.
    if (keep_mode && ::fchmod(state->file.get(), mode) != 0)
        return fail(os_error(errno));
    return self;
}

bool writes_closed() {
    std::lock_guard lock(live_mutex());
    return g_writes_closed;
}

void reopen_writes_for_tests() {
    std::lock_guard lock(live_mutex());
    g_writes_closed = false;
}

PendingWrite::~PendingWrite() {
    abandon();
    std::lock_guard lock(live_mutex());
    live_writes().erase(m_state);
}

Result<void> PendingWrite::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(m_state->file.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(os_error(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> PendingWrite::commit() {
    State& s = *m_state;
    if (::fsync(s.file.get()) != 0)
        return fail(os_error(errno));
    {
        std::lock_guard lock(s.mutex);
        if (s.tmp.empty())
            return fail("the write was abandoned: the studio is stopping");
        if (::renameat(s.dir.get(), s.tmp.c_str(), s.dir.get(), s.name.c_str()) != 0)
            return fail(os_error(errno));
        s.tmp.clear();
        s.drop_note();
    }
    (void)::fsync(s.dir.get()); // fails harmlessly on a folder opened for search only
    return {};
}

void PendingWrite::abandon() {
    if (m_state)
        m_state->abandon();
}

std::optional<RouteWrite> RouteWrite::begin() {
    std::lock_guard lock(live_mutex());
    if (g_writes_closed)
        return std::nullopt;
    ++g_route_writes;
    RouteWrite write;
    write.m_live = true;
    return write;
}

RouteWrite::~RouteWrite() {
    if (!m_live)
        return;
    std::lock_guard lock(live_mutex());
    if (--g_route_writes == 0)
        route_writes_ended().notify_all();
}

std::size_t abandon_pending_writes() {
    std::vector<std::shared_ptr<PendingWrite::State>> writes;
    {
        std::unique_lock lock(live_mutex());
        g_writes_closed = true;
        writes.assign(live_writes().begin(), live_writes().end());
        // The other routes' writes are short (a body already in memory, synced and renamed):
        // they land, or remove their sibling, before the exit goes on.
        if (!route_writes_ended().wait_for(lock, k_exit_write_wait,
                                           [] { return g_route_writes == 0; })) {
            log_init::plain(
                log_init::Level::warn, k_target,
                fmt::format("api: {} state file write(s) still under way at exit", g_route_writes));
        }
    }
    std::size_t abandoned = 0;
    for (const auto& write : writes) {
        bool under_way = false;
        {
            std::lock_guard lock(write->mutex);
            under_way = !write->tmp.empty();
        }
        write->abandon();
        abandoned += under_way ? 1 : 0;
    }
    if (abandoned > 0) {
        log_init::plain(log_init::Level::info, k_target,
                        fmt::format("api: abandoned {} file write(s) in progress", abandoned));
    }
    return abandoned;
}

std::size_t sweep_abandoned_writes() {
    UniqueFd notes = open_notes_dir(false);
    if (!notes)
        return 0;
    // The listing gets a descriptor of its own; `notes` stays for the removals.
    int list_fd = ::openat(notes.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
    if (listing == nullptr) {
        if (list_fd >= 0)
            ::close(list_fd);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (!name.ends_with(".json") || name.front() == '.')
            continue;
        UniqueFd fd(
            ::openat(notes.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::string text;
        if (static_cast<std::uint64_t>(st.st_size) <= k_max_note_bytes) {
            text.resize(static_cast<std::size_t>(st.st_size));
            ssize_t n = ::read(fd.get(), text.data(), text.size());
            text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        auto note = util::parse_json(text, 4);
        if (note && note->is_object()) {
            auto pid = note->find("pid");
            auto boot = note->find("boot");
            if (pid != note->end() && pid->is_number_integer() && boot != note->end() &&
                boot->is_string() && writer_alive(pid->get<long long>(), boot->get<std::string>()))
                continue; // a write under way in a running studio
            if (!settle_note(*note, removed))
                continue;
        }
        (void)::unlinkat(notes.get(), entry->d_name, 0);
    }
    ::closedir(listing);
    return removed;
}

std::size_t sweep_data_folder() {
    auto dir = token::zelvora_dir();
    if (!dir)
        return 0;
    std::size_t removed = util::remove_stray_siblings_below(*dir);
    return removed + sweep_abandoned_writes();
}

} // namespace zelvora_lab::api::files
