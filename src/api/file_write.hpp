#pragma once
// A whole-file write of PUT /api/file and the walk that reaches its folder.
//
// The bytes go to a fresh hidden sibling of the target (".<name>~<pid>-<n>.tmp"), which is
// synced and then renamed over it, so the target is always the old file or the new one. Before
// the sibling exists the write is noted in the data folder: "writes/<pid>-<n>.json" names the
// sibling's folder, the target's name, the sibling's number and the writer's process and boot;
// once the sibling is made, the note gains its file identity. A writer that dies before its
// rename (a crash, a kill) leaves its sibling (up to a whole body) and its note; the next start
// reads the note and removes the sibling, and only that very file: its name is rebuilt from the
// note, it must still be the file the writer created (same device and inode; for a note written
// before the sibling, an empty file) and it is reached by a walk that follows no link. Since
// the note comes first, no kill leaves a sibling that no note names. A studio that is told to
// stop abandons its writes in progress first, and from then on starts none.
//
// Threads: every call blocks on the file system (the blocking pool, or the exit path). One
// `PendingWrite` belongs to one request; `abandon_pending_writes` may run on any thread at any
// time, beside writes under way.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace zelvora_lab::api::files {

/// Why a write does not start, or does not land, once the exit has begun.
inline constexpr const char* k_closing_text = "application is closing";

/// The data folder's folder of notes of writes in progress.
inline constexpr const char* k_write_notes_dir = "writes";

/// Components of an absolute path, without empty and "." ones.
std::vector<std::string_view> path_components(std::string_view path);

/// The folder holding the first `count` of `parts`, reached from "/" without following any
/// link, so the walk ends exactly where the checked path lies or fails. The last folder is
/// opened with `last_flags` (O_PATH for a search-only handle). On failure `error`, when given,
/// receives the system's error number.
Result<util::UniqueFd> open_folder(const std::vector<std::string_view>& parts, std::size_t count,
                                   int last_flags, int* error = nullptr);

/// "<strerror> (os error <n>)".
std::string os_error(int err);

/// A write in progress: a fresh temporary sibling of the target, renamed over it at the end.
/// Until then the target is untouched; an abandoned write (the destructor, a failure, or the
/// studio stopping) removes its sibling and its note.
class PendingWrite {
public:
    /// Notes the write, then creates the sibling of `target` (an absolute path already checked
    /// by the path rule). Fails with `k_closing_text` once the exit has begun.
    static Result<std::unique_ptr<PendingWrite>> start(const std::string& target);
    ~PendingWrite();
    PendingWrite(const PendingWrite&) = delete;
    PendingWrite& operator=(const PendingWrite&) = delete;

    Result<void> write(std::string_view bytes);
    Result<void> commit();
    void abandon();

    /// What a write owns; shared with the list of writes in progress.
    struct State;

private:
    PendingWrite() = default;
    std::shared_ptr<State> m_state;
};

/// Removes every sibling whose note says its writer is gone, and those notes; returns how many
/// siblings went. Notes of live writers stay, and so does every file that is not exactly the
/// noted sibling. For the start of the studio.
std::size_t sweep_abandoned_writes();

/// What writers killed before their rename left in the data folder: the temporary siblings of
/// state files in it and in each folder directly in it, then (`sweep_abandoned_writes`) those of
/// the files-route writes that its notes name in the user's folders. Returns how many siblings
/// went; none without HOME. For the start of the studio.
std::size_t sweep_data_folder();

/// Abandons every write of this process in progress (their siblings and notes go); a later
/// commit of one of them fails, and so does every later `PendingWrite::start` and
/// `RouteWrite::begin`. Waits for the other routes' writes under way to end first. Returns how many
/// were abandoned. For the exit path.
std::size_t abandon_pending_writes();

/// How long the exit waits for the whole-file writes of the other routes under way.
inline constexpr std::chrono::seconds k_exit_write_wait{10};

/// A whole-file write of another route (a store value, an exported file) under way, from just
/// before its temporary sibling is made until it is renamed or removed. The exit waits for every
/// one of them (up to `k_exit_write_wait`) before it goes on, so none leaves its sibling behind;
/// once the exit has begun, none begins.
class RouteWrite {
public:
    /// None once the exit has begun.
    static std::optional<RouteWrite> begin();
    RouteWrite(RouteWrite&& other) noexcept : m_live(std::exchange(other.m_live, false)) {}
    RouteWrite& operator=(RouteWrite&&) = delete;
    ~RouteWrite();

private:
    RouteWrite() = default;
    bool m_live = false;
};

/// True once `abandon_pending_writes` has run: the exit has begun.
bool writes_closed();

/// Test seam: writes start again after an abandon.
void reopen_writes_for_tests();

} // namespace zelvora_lab::api::files
