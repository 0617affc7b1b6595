/*
 * Forks a child with both output streams on pipes and drains them together until both end or the
 * deadline passes. Reading the two in one poll loop matters: a child blocked on a full stderr pipe
 * would never finish its stdout. The child is reaped at the end on either path, which supplies the
 * exit code.
 */
#include "support/process.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zl_test {

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, int timeout_ms) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec removes the original pipe ends from the child's program, while the dup2 copies
    // at 1 and 2 survive.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return {};
    std::map<std::string, std::string> full = env;
    for (const char* keep : {"PATH", "HOME", "DISPLAY", "XAUTHORITY"}) {
        if (!full.count(keep) && std::getenv(keep))
            full[keep] = std::getenv(keep);
    }
    std::vector<std::string> env_text;
    for (auto& [k, v] : full)
        env_text.push_back(k + "=" + v);
    // These pointers refer into env_text and argv_copy, so neither may change from here until
    // execve.
    std::vector<char*> envp, args;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy)
        args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // execve does not search PATH, so argv[0] must be a usable path and argv must not be
        // empty.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // If the parent kept its write ends, read() would never report end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // A time-out or an interrupted poll goes back to the deadline check.
        if (poll(fds, 2, static_cast<int>(left)) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished stream drops out.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0)
            close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the deadline by SIGKILL (9) reports 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace zl_test
