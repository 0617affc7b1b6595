#pragma once
// The host side of a byte channel that the page created: one binary message per `send`, in
// order. Implementations never block (a full channel fails the send, and the caller counts it).
//
// Threads: `send` may be called from any thread, the audio thread included. The host side is
// shared by reference count.
#include <cstdint>
#include <memory>
#include <span>

#include "util/result.hpp"

namespace zelvora_lab::audio_channel {

class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    virtual Result<void> send(std::span<const std::uint8_t> bytes) = 0;
};

using ChannelRef = std::shared_ptr<ByteChannel>;

} // namespace zelvora_lab::audio_channel
