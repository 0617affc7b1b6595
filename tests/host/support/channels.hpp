#pragma once
// Byte channels for audio tests: keep every frame (or refuse them all, as a page that has gone).
#include <mutex>
#include <vector>

#include "audio/channel.hpp"

namespace zl_test {

struct CollectChannel : zelvora_lab::audio_channel::ByteChannel {
    std::mutex m;
    bool refuse = false;
    std::vector<std::vector<std::uint8_t>> frames;
    bool send(std::span<const std::uint8_t> b) override {
        std::lock_guard lock(m);
        if (refuse)
            return false;
        frames.emplace_back(b.begin(), b.end());
        return true;
    }
    std::size_t count() {
        std::lock_guard lock(m);
        return frames.size();
    }
};

} // namespace zl_test
