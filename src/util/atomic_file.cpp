#include "util/atomic_file.hpp"

#include "util/sys_error.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvora_lab::util {

namespace {
// A sibling name no other writer uses: the target's name, "~", the process id and a per-process
// count, then ".tmp" ("k" -> "k~4242-7.tmp"). A "~" never appears in a store key, so the
// sibling can never be another key's file.
std::filesystem::path unique_sibling(const std::filesystem::path& target, bool hidden = false) {
    static std::atomic<std::uint64_t> counter{0};
    const std::string suffix =
        "~" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    if (hidden)
        return target.parent_path() / ("." + target.filename().string() + suffix);
    std::filesystem::path tmp = target;
    tmp += suffix;
    return tmp;
}

// Syncs a folder so a rename inside it survives a power cut; a folder that cannot be opened
// for it (some file systems) is not an error.
int sync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int rc = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return rc;
}

std::optional<AtomicWriteError> write_through(const std::filesystem::path& tmp,
                                              const std::filesystem::path& target,
                                              std::string_view bytes, mode_t mode) {
    using Stage = AtomicWriteError::Stage;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return AtomicWriteError{Stage::write_tmp, sys_error("open", errno)};
    // The umask may have narrowed the mode; the file must carry exactly the bits asked for.
    if (::fchmod(fd, mode) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return AtomicWriteError{Stage::write_tmp, sys_error("fchmod", err)};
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
            ::unlink(tmp.c_str());
            return AtomicWriteError{Stage::write_tmp, sys_error("write", err)};
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return AtomicWriteError{Stage::write_tmp, sys_error("fsync", err)};
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return AtomicWriteError{Stage::write_tmp, sys_error("close", err)};
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return AtomicWriteError{Stage::rename, sys_error("rename", err)};
    }
    if (int err = sync_dir(target.parent_path()))
        return AtomicWriteError{Stage::sync_dir, sys_error("fsync", err)};
    return std::nullopt;
}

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

std::optional<AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes, mode_t mode) {
    return write_through(unique_sibling(target), target, bytes, mode);
}

std::optional<AtomicWriteError> write_file_atomic_hidden(const std::filesystem::path& target,
                                                         std::string_view bytes, mode_t mode) {
    return write_through(unique_sibling(target, true), target, bytes, mode);
}

std::optional<AtomicWriteError> write_file_atomic_unique(const std::filesystem::path& target,
                                                         std::string_view bytes, mode_t mode) {
    return write_file_atomic(target, bytes, mode);
}

} // namespace zelvora_lab::util
