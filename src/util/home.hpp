#pragma once
// The user's home folder, as the environment names it.
#include <filesystem>
#include <optional>
#include <string_view>

namespace zelvora_lab::util {

/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// The value of HOME, or none when it is unset, empty or not valid UTF-8. Reads the environment on
/// every call and creates nothing.
std::optional<std::filesystem::path> home_dir();

} // namespace zelvora_lab::util
