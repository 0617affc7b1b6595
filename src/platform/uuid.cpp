/*
 * Builds a random UUID from 16 kernel-supplied bytes and formats it as uppercase hex in groups of
 * 8, 4, 4, 4 and 12 digits.
 */
#include <array>
#include <cstdint>
#include <sys/random.h>

#include <fmt/format.h>

#include "platform/capture_backend.hpp"

namespace zelvora_lab::platform {

std::string make_uuid() {
    std::array<std::uint8_t, 16> b{};
    std::size_t got = 0;
    while (got < b.size()) {
        // getrandom may deliver fewer bytes than asked for, so each round requests only the
        // remainder.
        const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Only the high bits are replaced: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
    return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
                       "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                       b[12], b[13], b[14], b[15]);
}

} // namespace zelvora_lab::platform
