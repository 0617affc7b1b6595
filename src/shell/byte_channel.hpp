#pragma once
// Byte channels: one-way binary channels from the host to a page. The page creates a channel
// and passes it as a command argument; the host keeps it and sends frames down it.
//
// Threads: `send` is safe from any thread and never blocks, locks or allocates; when the
// channel is full (the page does not keep up) or another thread is sending at the same moment,
// the frame is dropped and counted. The counters are safe to read from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "util/result.hpp"

namespace zelvora_lab::shell {

class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    /// Queues one frame for the page. Returns false when the frame was dropped.
    virtual bool send(std::span<const std::uint8_t> frame) = 0;
    virtual std::uint64_t sent() const = 0;
    virtual std::uint64_t dropped() const = 0;
    virtual const std::string& id() const = 0;
};

/// A channel over a pipe; the read end feeds the page's stream. A frame goes out as one or more
/// pieces, each written with one write(2) of at most PIPE_BUF bytes to the non-blocking write
/// end, which the kernel writes whole or not at all, so the stream never tears inside a piece.
/// A piece is a 4-byte little-endian header and up to `k_piece_payload` bytes: bits 0-29 the
/// payload length, bit 30 "first piece of a frame", bit 31 "last piece". When the pipe fills in
/// the middle of a frame the frame is dropped; the reader discards the pieces it already has
/// when the next first piece arrives.
class PipeChannel final : public ByteChannel {
public:
    /// The largest frame accepted (larger frames are dropped).
    static constexpr std::size_t k_max_frame = 16u * 1024u * 1024u;
    static constexpr std::size_t k_piece_bytes = 4096; // PIPE_BUF on Linux
    static constexpr std::size_t k_piece_payload = k_piece_bytes - 4;
    static constexpr std::uint32_t k_first = 1u << 30;
    static constexpr std::uint32_t k_last = 1u << 31;
    /// Creates the pipe, asking for `capacity` bytes of buffer (the kernel may give less).
    static Result<std::shared_ptr<PipeChannel>> create(std::string id,
                                                       std::size_t capacity = 1u << 20);
    ~PipeChannel() override;
    PipeChannel(const PipeChannel&) = delete;
    PipeChannel& operator=(const PipeChannel&) = delete;

    bool send(std::span<const std::uint8_t> frame) override;
    std::uint64_t sent() const override { return m_sent.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const override { return m_dropped.load(std::memory_order_relaxed); }
    const std::string& id() const override { return m_id; }

    /// Hands the read end to the consumer (once); -1 after that. The caller owns the fd.
    int take_read_fd();
    std::size_t capacity() const { return m_capacity; }

private:
    PipeChannel(std::string id, int read_fd, int write_fd, std::size_t capacity);
    std::string m_id;
    std::atomic<int> m_read_fd;
    int m_write_fd;
    std::size_t m_capacity;
    std::atomic_flag m_busy = ATOMIC_FLAG_INIT;
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<std::uint64_t> m_dropped{0};
};

} // namespace zelvora_lab::shell
