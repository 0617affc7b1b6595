#include "util/atomic_file.hpp"

#include "util/sys_error.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvora_lab::util {

namespace {
// A sibling name no other writer uses: the target's name, "~", the process id and a per-process
// count, then ".tmp" ("k" -> "k~4242-7.tmp"); the hidden form starts with "." as well. A "~"
// never appears in a store key, so the sibling can never be another key's file.
std::string unique_sibling(std::string_view name, bool hidden) {
    static std::atomic<std::uint64_t> counter{0};
    return (hidden ? "." : "") + std::string(name) + "~" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + ".tmp";
}

std::size_t remove_dead_siblings(int dir_fd, std::initializer_list<std::string> prefixes);

// Writes `bytes` to `name` in the folder open as `dir_fd` through the sibling `tmp` there; every
// call is relative to the folder, so no link on the way to it is looked at again.
std::optional<AtomicWriteError> write_through(int dir_fd, const std::string& tmp,
                                              const std::string& name, std::string_view bytes,
                                              mode_t mode) {
    using Stage = AtomicWriteError::Stage;
    // A writer killed before its rename left its sibling behind: the next write clears it.
    remove_dead_siblings(dir_fd, {name + "~", "." + name + "~"});
    int fd =
        ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return AtomicWriteError{Stage::write_tmp, sys_error("open", errno)};
    auto failed = [&](Stage stage, const char* call, int err) {
        ::unlinkat(dir_fd, tmp.c_str(), 0);
        return AtomicWriteError{stage, sys_error(call, err)};
    };
    // The umask may have narrowed the mode; the file must carry exactly the bits asked for.
    if (::fchmod(fd, mode) != 0) {
        int err = errno;
        ::close(fd);
        return failed(Stage::write_tmp, "fchmod", err);
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            return failed(Stage::write_tmp, "write", err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return failed(Stage::write_tmp, "fsync", err);
    }
    if (::close(fd) != 0)
        return failed(Stage::write_tmp, "close", errno);
    if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0)
        return failed(Stage::rename, "rename", errno);
    // So the rename survives a power cut; a folder that cannot be synced (some file systems) is
    // not an error.
    if (::fsync(dir_fd) != 0 && errno != EINVAL)
        return AtomicWriteError{Stage::sync_dir, sys_error("fsync", errno)};
    return std::nullopt;
}

// The same for a target named by its path: its folder is opened as the path names it.
std::optional<AtomicWriteError> write_through_path(const std::filesystem::path& target,
                                                   std::string_view bytes, mode_t mode,
                                                   bool hidden) {
    const std::filesystem::path dir = target.parent_path();
    int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return AtomicWriteError{AtomicWriteError::Stage::write_tmp, sys_error("open", errno)};
    const std::string name = target.filename().string();
    auto failed = write_through(dir_fd, unique_sibling(name, hidden), name, bytes, mode);
    ::close(dir_fd);
    return failed;
}

// The writing process of a temporary sibling "<name>~<pid>-<n>.tmp", or none for any other
// name.
std::optional<pid_t> sibling_writer(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (!name.ends_with(suffix))
        return std::nullopt;
    name.remove_suffix(suffix.size());
    std::size_t tilde = name.rfind('~');
    std::size_t dash = name.rfind('-');
    if (tilde == std::string_view::npos || tilde == 0 || dash == std::string_view::npos ||
        dash < tilde + 2 || dash + 1 == name.size())
        return std::nullopt;
    auto digits = [](std::string_view d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string_view pid_text = name.substr(tilde + 1, dash - tilde - 1);
    if (!digits(pid_text) || !digits(name.substr(dash + 1)) || pid_text.size() > 9)
        return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(pid_text)));
}

bool process_gone(pid_t pid) {
    return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the siblings of dead writers in the folder open as `dir_fd` whose names start with one
// of `prefixes` (each ending in "~"), or every such sibling when none is given.
std::size_t remove_dead_siblings(int dir_fd, std::initializer_list<std::string> prefixes) {
    // The listing gets a descriptor of its own, so the caller's stays open and unmoved.
    int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0)
        return 0;
    DIR* listing = ::fdopendir(list_fd);
    if (listing == nullptr) {
        ::close(list_fd);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        auto pid = sibling_writer(name);
        if (!pid)
            continue;
        // Only the siblings of this very target: the prefix ends where the writer's id begins.
        bool ours = prefixes.size() == 0;
        for (const auto& prefix : prefixes)
            ours = ours || (name.starts_with(prefix) && name.rfind('~') == prefix.size() - 1);
        if (ours && process_gone(*pid) && ::unlinkat(dir_fd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

std::size_t remove_dead_siblings(const std::filesystem::path& dir,
                                 std::initializer_list<std::string> prefixes) {
    int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return 0;
    std::size_t removed = remove_dead_siblings(dir_fd, prefixes);
    ::close(dir_fd);
    return removed;
}

// Room a sibling name needs past its stem: "~", a process id, "-", a count and ".tmp".
constexpr std::size_t k_sibling_suffix_room = 1 + 10 + 1 + 20 + 4;

} // namespace

const char* stage_word(AtomicWriteError::Stage stage) {
    switch (stage) {
    case AtomicWriteError::Stage::write_tmp:
        return "write";
    case AtomicWriteError::Stage::rename:
        return "rename";
    case AtomicWriteError::Stage::sync_dir:
        return "folder sync";
    }
    return "write";
}

void remove_stray_siblings(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    remove_dead_siblings(target.parent_path(), {name + "~", "." + name + "~"});
}

std::string hidden_sibling_stem(std::string_view name) {
    std::string stem = "." + std::string(name);
    if (stem.size() + k_sibling_suffix_room > NAME_MAX)
        stem.resize(NAME_MAX - k_sibling_suffix_room);
    return stem;
}

std::size_t remove_stray_siblings_at(int dir_fd, std::string_view name) {
    return remove_dead_siblings(dir_fd, {hidden_sibling_stem(name) + "~"});
}

std::size_t remove_stray_siblings_in(const std::filesystem::path& dir) {
    return remove_dead_siblings(dir, {});
}

std::size_t remove_stray_siblings_below(const std::filesystem::path& dir) {
    std::size_t removed = remove_stray_siblings_in(dir);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
            removed += remove_stray_siblings_in(it->path());
    }
    return removed;
}

std::optional<AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes, mode_t mode) {
    return write_through_path(target, bytes, mode, false);
}

std::optional<AtomicWriteError> write_file_atomic_hidden(const std::filesystem::path& target,
                                                         std::string_view bytes, mode_t mode) {
    return write_through_path(target, bytes, mode, true);
}

std::optional<AtomicWriteError> write_file_atomic_unique(const std::filesystem::path& target,
                                                         std::string_view bytes, mode_t mode) {
    return write_file_atomic(target, bytes, mode);
}

std::optional<AtomicWriteError> write_file_atomic_at(int dir_fd, const std::string& name,
                                                     std::string_view bytes, mode_t mode,
                                                     SiblingForm form) {
    const bool hidden = form == SiblingForm::hidden;
    return write_through(dir_fd, unique_sibling(name, hidden), name, bytes, mode);
}

} // namespace zelvora_lab::util
