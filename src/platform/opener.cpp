/*
 * Checks that an address is an absolute http or https one with a host, and starts xdg-open on an
 * address as a child process. open_url does not run the check itself, so it belongs before the
 * call.
 */
#include "platform/opener.hpp"

#include <boost/url/parse.hpp>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace zelvora_lab::platform {

bool is_web_url(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed)
        return false;
    auto scheme = parsed->scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https)
        return false;
    return parsed->has_authority() && !parsed->encoded_host().empty();
}

Result<void> open_url(std::string_view url) {
    std::string prog = "xdg-open";
    std::string arg(url);
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ);
    // posix_spawnp returns the error number itself rather than reporting through errno, so rc
    // feeds both strerror and the number in the text.
    if (rc != 0)
        return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

} // namespace zelvora_lab::platform
