#pragma once
// Marks of the host's start-up steps: one debug event per step (module "startup", message
// "start-up step") with the step's name and its time since the process started, so a slow
// launch shows where its time goes before the page runs.
//
// Threads: any thread may mark; marking takes no lock.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvora_lab::startup_marks {

/// The start time (field 22, clock ticks after boot) of a /proc/<pid>/stat text; nullopt when
/// the text has no such field.
std::optional<std::uint64_t> start_ticks_of_stat(std::string_view stat);

/// Milliseconds since the kernel started this process (from its start time, on the clock the
/// kernel counts it in), with sub-millisecond digits; 0 when the start time cannot be read.
double since_process_start_ms();

/// Logs the step at debug level with `ms` (since the process started) and `mono_ms` (the
/// monotonic clock), for ordering marks across threads.
void mark(std::string_view step);
/// The same for a step whose time was taken earlier (before logging was installed).
void mark(std::string_view step, double ms);

/// Marks `step` the first time it is called with that pointer's flag unset; later calls do
/// nothing. For steps that a callback reaches many times (the first request served).
void mark_once(std::atomic_flag& done, std::string_view step);

} // namespace zelvora_lab::startup_marks
