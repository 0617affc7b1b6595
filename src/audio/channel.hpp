#pragma once
// The host side of a byte channel that the page created: one binary message per `send`, in
// order. Implementations never block and never allocate in `send`: a full or closed channel
// answers false, and the caller counts the drop.
//
// Threads: `send` may be called from any thread, the audio thread included. The host side is
// shared by reference count.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zelvora_lab::audio_channel {

class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    /// Hands one frame on; false when it was not (channel full, or the page side gone).
    virtual bool send(std::span<const std::uint8_t> bytes) = 0;
    /// Why sends fail, for a log line (never called per frame).
    virtual std::string failure_text() const { return "channel full or closed"; }
};

using ChannelRef = std::shared_ptr<ByteChannel>;

} // namespace zelvora_lab::audio_channel
