#pragma once
// The folders inside the data folder (store, state, eula, qa, calibration), opened without
// following a link: a link put in place of one of them (to ~/.ssh, say) would otherwise carry
// the host's writes and reads wherever it points. The data folder itself is reached as its path
// names it, as for the discovery file. Work inside a folder opened here goes through its
// descriptor (util::write_file_atomic_at, read_regular_file_at, unlinkat), so a link swapped
// in afterwards changes nothing either.
//
// Threads: any thread; blocking, so call it from the blocking pool.
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "util/unique_fd.hpp"

namespace zelvora_lab::util {

struct FolderError {
    /// linked: a symbolic link stands in the folder's place; failed: any other failure.
    enum class Kind { linked, failed };
    Kind kind;
    std::string text; // for `linked`, names the folder
};

/// Opens `dir`, a folder directly inside the data folder, for reading (so it can be listed and
/// synced). A symbolic link in its place is refused. With `create`, a missing data folder and
/// `dir` are made with the bits 0700 and a folder of ours found with wider bits is narrowed, as
/// `create_private_dirs` does; without it, a missing folder gives an empty descriptor.
tl::expected<UniqueFd, FolderError> open_data_subfolder(const std::filesystem::path& dir,
                                                        bool create);

/// Whether files can be kept in the data folder `data` now: the folder is made (0700) when
/// missing, then a probe file is created in it, a few bytes are written to it and synced, and it
/// is removed again (an empty file alone would pass on a full disk). Answers the reason when a
/// step fails: the system's (such as "Read-only file system" or "No space left on device"), or
/// `folder_link_problem`'s; nothing when all went well.
std::optional<std::string> data_folder_unwritable(const std::filesystem::path& data);

/// When `dir` is a symbolic link that leads to no folder, what it is, in words, with where it
/// points: "a link to a missing folder (<target>)", "a link to a file (<target>)" or "a link to
/// something that is not a folder (<target>)". Nothing for anything else.
std::optional<std::string> folder_link_problem(const std::filesystem::path& dir);

} // namespace zelvora_lab::util
