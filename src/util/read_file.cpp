/*
 * Reads a whole regular file into a string, up to a given size. The public functions differ in the
 * folder they start from and in whether group and other permission bits are taken away; one shared
 * routine does the work. It opens first and then checks type and size on the open descriptor, so
 * the checks hold for the very file that is read, even if the name is given to another one
 * meanwhile.
 */
#include "util/read_file.hpp"

#include "util/sys_error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvora_lab::util {

namespace {
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

Result<std::string> read_at(int dir_fd, const char* name, std::size_t cap, bool narrow) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which the type
    // check then refuses. O_NOFOLLOW covers the last component of the name; links in the folders
    // before it are still followed.
    Fd f{::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (f.fd < 0)
        return fail(sys_error("open", errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return fail(sys_error("fstat", errno));
    if (!S_ISREG(st.st_mode))
        return fail("open: not a regular file");
    // Through the open descriptor: the file checked above is the one narrowed. A failure
    // (another owner, a read-only folder) leaves the bits as they are and the read goes on.
    if (narrow && (st.st_mode & 077) != 0)
        (void)::fchmod(f.fd, st.st_mode & 0700);
    // Tested before the reserve, so a huge file costs neither memory nor reading. The size may
    // change afterwards, which is why the loop counts again.
    if (static_cast<std::size_t>(st.st_size) > cap)
        return fail("read: file larger than its cap");
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(sys_error("read", errno));
        if (n == 0)
            break;
        // Exactly `cap` bytes are allowed; the first byte beyond them fails the whole read, and
        // nothing partial is returned.
        if (out.size() + static_cast<std::size_t>(n) > cap)
            return fail("read: file larger than its cap");
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t cap) {
    // AT_FDCWD resolves a relative path from the working folder; an absolute path ignores it.
    return read_regular_file_at(AT_FDCWD, path.c_str(), cap);
}

Result<std::string> read_regular_file_at(int dir_fd, const char* name, std::size_t cap) {
    return read_at(dir_fd, name, cap, false);
}

Result<std::string> read_state_file_at(int dir_fd, const char* name, std::size_t cap) {
    return read_at(dir_fd, name, cap, true);
}

} // namespace zelvora_lab::util
