#include "shell/byte_channel.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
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
    if (got < 0) got = fcntl(fds[1], F_GETPIPE_SZ); // keep the default size
    if (got < 0) got = 65536;
    return std::shared_ptr<PipeChannel>(
        new PipeChannel(std::move(id), fds[0], fds[1], static_cast<std::size_t>(got)));
}

PipeChannel::PipeChannel(std::string id, int read_fd, int write_fd, std::size_t capacity)
    : m_id(std::move(id)), m_read_fd(read_fd), m_write_fd(write_fd), m_capacity(capacity) {}

PipeChannel::~PipeChannel() {
    close(m_write_fd);
    int r = m_read_fd.exchange(-1);
    if (r >= 0) close(r);
}

int PipeChannel::take_read_fd() { return m_read_fd.exchange(-1); }

bool PipeChannel::send(std::span<const std::uint8_t> frame) {
    const std::size_t total = frame.size() + 4;
    if (frame.size() > k_max_frame || total > m_capacity) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (m_busy.test_and_set(std::memory_order_acquire)) { // another sender: never wait
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    bool ok = false;
    int queued = 0;
    // The reader only frees space, so room seen here is still there for the write below,
    // which then writes the whole frame (no torn frame even above PIPE_BUF).
    if (ioctl(m_write_fd, FIONREAD, &queued) == 0 &&
        m_capacity - static_cast<std::size_t>(queued) >= total) {
        std::uint8_t head[4];
        const auto n = static_cast<std::uint32_t>(frame.size());
        head[0] = static_cast<std::uint8_t>(n);
        head[1] = static_cast<std::uint8_t>(n >> 8);
        head[2] = static_cast<std::uint8_t>(n >> 16);
        head[3] = static_cast<std::uint8_t>(n >> 24);
        iovec iov[2] = {{head, 4}, {const_cast<std::uint8_t*>(frame.data()), frame.size()}};
        ssize_t w = writev(m_write_fd, iov, frame.empty() ? 1 : 2);
        ok = w == static_cast<ssize_t>(total);
        // A short write cannot happen with the room checked; EPIPE (page gone) and EAGAIN drop.
    }
    m_busy.clear(std::memory_order_release);
    (ok ? m_sent : m_dropped).fetch_add(1, std::memory_order_relaxed);
    return ok;
}

} // namespace zelvora_lab::shell
