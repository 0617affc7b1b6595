#include "shell/byte_channel.hpp"

#include "log/log_init.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/uio.h>
#include <unistd.h>

namespace zelvora_lab::shell {

Result<std::shared_ptr<PipeChannel>> PipeChannel::create(std::string id, std::size_t capacity) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return fail(std::string("pipe2 failed: ") + std::strerror(errno) + " (" +
                    std::to_string(errno) + ")");
    }
    // Only the write end is non-blocking: the reader may block in its own thread or poll.
    int flags = fcntl(fds[1], F_GETFL);
    if (flags < 0 || fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        return fail(std::string("fcntl(O_NONBLOCK) failed: ") + std::strerror(e) + " (" +
                    std::to_string(e) + ")");
    }
    int got = fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(capacity));
    if (got < 0) {
        // The system refuses larger pipes when the user already holds many pipe buffers: keep
        // the default size and say so, since a small channel drops frames under bursts.
        int e = errno;
        got = fcntl(fds[1], F_GETPIPE_SZ);
        if (got < 0)
            got = 4096;
        log_init::warn(
            "shell.channel", "pipe buffer kept below the asked size",
            {{"asked", capacity}, {"got", got}, {"error", std::string(std::strerror(e))}});
    }
    return std::shared_ptr<PipeChannel>(
        new PipeChannel(std::move(id), fds[0], fds[1], static_cast<std::size_t>(got)));
}

PipeChannel::PipeChannel(std::string id, int read_fd, int write_fd, std::size_t capacity)
    : m_id(std::move(id)), m_read_fd(read_fd), m_write_fd(write_fd), m_capacity(capacity) {}

PipeChannel::~PipeChannel() {
    close(m_write_fd);
    int r = m_read_fd.exchange(-1);
    if (r >= 0)
        close(r);
}

int PipeChannel::take_read_fd() {
    return m_read_fd.exchange(-1);
}

bool PipeChannel::send(std::span<const std::uint8_t> frame) {
    if (frame.size() > k_max_frame) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (m_busy.test_and_set(std::memory_order_acquire)) { // another sender: never wait
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    bool ok = true;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(k_piece_payload, frame.size() - at);
        std::uint32_t h = static_cast<std::uint32_t>(n);
        if (at == 0)
            h |= k_first;
        if (at + n == frame.size())
            h |= k_last;
        std::uint8_t head[4] = {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                                static_cast<std::uint8_t>(h >> 16),
                                static_cast<std::uint8_t>(h >> 24)};
        iovec iov[2] = {{head, 4}, {const_cast<std::uint8_t*>(frame.data() + at), n}};
        // At most PIPE_BUF bytes: written whole or not at all (EAGAIN when full, EPIPE when the
        // page went away).
        ssize_t w = writev(m_write_fd, iov, n ? 2 : 1);
        if (w != static_cast<ssize_t>(n + 4)) {
            ok = false;
            break;
        }
        at += n;
    } while (at < frame.size());
    m_busy.clear(std::memory_order_release);
    (ok ? m_sent : m_dropped).fetch_add(1, std::memory_order_relaxed);
    return ok;
}

} // namespace zelvora_lab::shell
