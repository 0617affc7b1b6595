#include "api/crash_recovery.hpp"

#include <system_error>

#include "api/token.hpp"

namespace zelvora_lab::api::crash_recovery {

std::optional<std::filesystem::path> state_dir() {
    auto dir = token::zelvora_dir();
    if (!dir) return std::nullopt;
    return *dir / "state";
}

void delete_recovery_file_sync() {
    auto dir = state_dir();
    if (!dir) return;
    std::error_code ec;
    std::filesystem::remove(*dir / "last-known-good.json", ec);
}

} // namespace zelvora_lab::api::crash_recovery
