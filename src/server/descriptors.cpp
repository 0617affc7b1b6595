/*
 * Raises the soft descriptor limit and turns it into a connection count. The count reads the limit
 * in force at the call, so it includes the gain only after the raise.
 */
#include "server/descriptors.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/resource.h>

#include "log/log_init.hpp"
#include "server/static_files.hpp"

namespace zelvora_lab::static_server {

namespace {

// Descriptors kept for the process's own use beside the connections and the kept page files.
constexpr rlim_t k_fd_reserve = 64;

} // namespace

void set_cloexec(int fd) {
    // Read first, so that flags already set are kept; if the read fails, the descriptor stays as
    // it is.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == boost::system::error_code(EMFILE, boost::system::system_category()) ||
           ec == boost::system::error_code(ENFILE, boost::system::system_category());
}

void raise_descriptor_limit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max)
        return;
    rlim_t before = lim.rlim_cur;
    // A process may raise its soft limit up to the hard one without privilege.
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) == 0) {
        log_init::debug("static_server", "descriptor limit raised",
                        {{"from", static_cast<std::uint64_t>(before)},
                         {"to", static_cast<std::uint64_t>(lim.rlim_max)}});
    }
}

int connections_for_descriptors() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return INT_MAX;
    // Compared before subtracting, because rlim_t is unsigned and would wrap. 200 spare
    // descriptors give 100 connections; a limit no higher than the two reserves gives 1.
    rlim_t spare = lim.rlim_cur > k_open_file_cache_size + k_fd_reserve
                       ? lim.rlim_cur - k_open_file_cache_size - k_fd_reserve
                       : 2;
    return static_cast<int>(std::min<rlim_t>(spare / 2, INT_MAX));
}

} // namespace zelvora_lab::static_server
