#pragma once
// The host side of crash recovery that the shell needs: where the crash-recovery file lives and
// its synchronous removal on the exits that drop it. Safe from any thread.
#include <filesystem>
#include <optional>

namespace zelvora_lab::api::crash_recovery {

/// $HOME/.zelvora-lab/state; none when HOME is unset, empty or not valid UTF-8. Creates nothing.
std::optional<std::filesystem::path> state_dir();

/// Removes state/last-known-good.json. Every failure (no HOME, no file) is ignored silently.
void delete_recovery_file_sync();

} // namespace zelvora_lab::api::crash_recovery
