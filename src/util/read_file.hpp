#pragma once
// Whole-file reads of the host's own state files. A link, a folder or anything but a regular
// file is refused, and so is a file larger than the cap, so a planted link or a huge file never
// makes a request read something it should not.
//
// Threads: any thread; blocking, so call it from the blocking pool.
#include <cstddef>
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace zelvora_lab::util {

inline constexpr std::size_t k_read_file_cap = 64ull * 1024 * 1024;

/// The file's bytes, or the failing call and the system's error text.
Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::size_t cap = k_read_file_cap);

/// The same for the file `name` in the folder open as `dir_fd`.
Result<std::string> read_regular_file_at(int dir_fd, const char* name,
                                         std::size_t cap = k_read_file_cap);

/// The same for one of the host's state files, which are the user's alone: a file that an
/// earlier version left readable or writable by others (0644) loses those bits (0600) as it is
/// read. One that cannot be narrowed (it is not ours) is read all the same.
Result<std::string> read_state_file_at(int dir_fd, const char* name,
                                       std::size_t cap = k_read_file_cap);

} // namespace zelvora_lab::util
