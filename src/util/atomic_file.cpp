#include "util/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvora_lab::util {

namespace {
std::string sys_error(const char* call, int err) {
    return std::string(call) + ": " + std::strerror(err) + " (os error " + std::to_string(err) +
           ")";
}
} // namespace

std::optional<AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes, mode_t mode) {
    using Stage = AtomicWriteError::Stage;
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
        return AtomicWriteError{Stage::write_tmp, sys_error("unlink", errno)};
    }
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
    return std::nullopt;
}

} // namespace zelvora_lab::util
