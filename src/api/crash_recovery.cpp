#include "api/crash_recovery.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace zelvora_lab::api::crash_recovery {

namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        }
        i += n;
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> state_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home || !valid_utf8(home)) return std::nullopt;
    return std::filesystem::path(home) / ".zelvora-lab" / "state";
}

void delete_recovery_file_sync() {
    auto dir = state_dir();
    if (!dir) return;
    std::error_code ec;
    std::filesystem::remove(*dir / "last-known-good.json", ec);
}

} // namespace zelvora_lab::api::crash_recovery
