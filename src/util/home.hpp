#pragma once
// The user's home folder, as the environment names it.
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace zelvora_lab::util {

/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// The value of HOME, or none when it is unset, empty or not valid UTF-8. Reads the environment on
/// every call and creates nothing.
std::optional<std::filesystem::path> home_dir();

/// Creates `dir` (`base` or a folder below it) and every missing folder from `base` down to it
/// with exactly the bits 0700; folders of that chain found with wider bits are narrowed to 0700
/// (a symbolic link is left as it is). Folders above `base` are created as usual when missing.
/// Returns the error of the first folder that could not be made.
std::error_code create_private_dirs(const std::filesystem::path& base,
                                    const std::filesystem::path& dir);

} // namespace zelvora_lab::util
