/*
 * Replaces fsync for the whole process and consults a shared guard count to decide between failing
 * and forwarding.
 */
#include "support/fault_fsync.hpp"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>

namespace {
std::atomic<int> g_guards{0};
std::atomic<int> g_failed{0};
} // namespace

extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    // RTLD_NEXT finds the definition after this one; calling fsync by name here would recurse
    // forever.
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    if (g_guards.load() > 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        g_failed.fetch_add(1);
        errno = EIO;
        return -1;
    }
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd);
}

namespace zl_test {

FailFolderSync::FailFolderSync() {
    // A nested guard also restarts the count.
    g_failed = 0;
    g_guards.fetch_add(1);
}
FailFolderSync::~FailFolderSync() {
    g_guards.fetch_sub(1);
}
int FailFolderSync::failed() {
    return g_failed.load();
}

} // namespace zl_test
