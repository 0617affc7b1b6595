#pragma once
// Whole-file replacement for the host's state files: the text goes into a temporary sibling
// with a name of its own, created fresh with its final permission bits and synced to disk, then
// the sibling is renamed over the target and the folder is synced, so a reader sees either the
// old file or the new one, never a part, and a power cut cannot leave an empty file behind.
//
// Threads: any thread. Concurrent writers of one target each use their own sibling, so the
// target always ends as one writer's whole text (the last rename wins).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zelvora_lab::util {

struct AtomicWriteError {
    /// write_tmp: the sibling could not be written; rename: it could not replace the target;
    /// sync_dir: the target was replaced, but the folder could not be synced afterwards.
    enum class Stage { write_tmp, rename, sync_dir };
    Stage stage;
    std::string text; // the failing call and the system's error text
};

/// The word for what failed, as reports put it before the text: "write", "rename", "folder sync".
const char* stage_word(AtomicWriteError::Stage stage);

/// Writes `bytes` to `target` through a sibling unique to this call (see below), opened with
/// O_CREAT|O_EXCL|O_NOFOLLOW and `mode`, so no link is followed and no byte is ever readable
/// under wider permissions. On any failure the sibling is removed. Returns nullopt on success.
std::optional<AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes, mode_t mode);

/// The same (every write has a sibling of its own): the target's name, "~", the process id and a
/// per-process count, then ".tmp" (for "k": "k~4242-7.tmp"). A "~" never appears in a store key,
/// so the sibling can never be another key's file, and concurrent writers never share one.
std::optional<AtomicWriteError> write_file_atomic_unique(const std::filesystem::path& target,
                                                         std::string_view bytes, mode_t mode);

/// The same through a hidden sibling: ".", the target's name, "~", the process id and a count,
/// then ".tmp" (for "a.md": ".a.md~4242-7.tmp"). For folders that outside programs list and read
/// (exports, calibration results): a file in progress never shows under a result-like name, and
/// since accepted result names never start with ".", the sibling is never another result.
std::optional<AtomicWriteError> write_file_atomic_hidden(const std::filesystem::path& target,
                                                         std::string_view bytes, mode_t mode);

/// The two forms of a temporary sibling: beside the target's name, or hidden (see above).
enum class SiblingForm { visible, hidden };

/// The same for the file `name` in the folder open as `dir_fd` (opened for reading, so it can be
/// synced): the sibling, the rename and the folder sync are all relative to that descriptor, so
/// a link put in place of the folder after it was opened changes nothing.
std::optional<AtomicWriteError> write_file_atomic_at(int dir_fd, const std::string& name,
                                                     std::string_view bytes, mode_t mode,
                                                     SiblingForm form = SiblingForm::visible);

/// Removes the temporary siblings of `target` ("k~<pid>-<n>.tmp") left by a process that is
/// gone, such as a writer killed mid-write. A sibling of a live process, this one included, is
/// kept: it may be a write under way. Errors are ignored; a sibling left stays for the next try.
void remove_stray_siblings(const std::filesystem::path& target);

/// The stem of a hidden sibling of a file named `name` that is written in place by other means
/// (the files routes): "." and the name, cut short where the whole sibling name
/// ("<stem>~<pid>-<n>.tmp") would pass the file system's name limit.
std::string hidden_sibling_stem(std::string_view name);

/// Removes the hidden temporary siblings of the file named `name` in the folder open as `dir_fd`
/// ("<hidden stem>~<pid>-<n>.tmp") left by a process that is gone; a live process's are kept.
/// Only the hidden form: in folders of the user's own files, a visible name is theirs. Returns
/// how many were removed; errors are ignored.
std::size_t remove_stray_siblings_at(int dir_fd, std::string_view name);

/// The same for every target in `dir`; returns how many siblings were removed.
std::size_t remove_stray_siblings_in(const std::filesystem::path& dir);

/// The same for `dir` and each folder directly in it (links to folders are not followed).
std::size_t remove_stray_siblings_below(const std::filesystem::path& dir);

} // namespace zelvora_lab::util
