#pragma once
// Whole-file replacement for the host's state files: the text goes into a ".tmp" sibling that
// is created fresh with its final permission bits, then the sibling is renamed over the target,
// so a reader sees either the old file or the new one, never a part.
//
// Threads: any thread; two writers of the same target race on the sibling, and the loser fails
// cleanly with "exists" rather than interleaving bytes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zelvora_lab::util {

struct AtomicWriteError {
    enum class Stage { write_tmp, rename };
    Stage stage;
    std::string text; // the failing call and the system's error text
};

/// Writes `bytes` to `target` through `target` + ".tmp". An older sibling is removed first; the
/// new one is opened with O_CREAT|O_EXCL|O_NOFOLLOW and `mode`, so no link is followed and no
/// byte is ever readable under wider permissions. On a failed rename the sibling is removed.
/// Returns nullopt on success.
std::optional<AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes, mode_t mode);

} // namespace zelvora_lab::util
