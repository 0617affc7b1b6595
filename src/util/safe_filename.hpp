#pragma once
// The file-name rule of the folders the host writes into at an outside request (exports,
// calibration results): a name that passes is one path component naming an entry directly
// inside the target folder. It has no separator, is not "." or "..", cannot climb out, and
// never starts with "." (which also keeps it apart from the writers' hidden temporary files).
#include <optional>
#include <string>
#include <string_view>

namespace zelvora_lab::util {

/// The reason text of the first rule `name` breaks, in this order: empty, longer than 128
/// bytes, a leading ".", a character outside A-Z a-z 0-9 . _ -, ".." anywhere; nullopt when it
/// passes.
std::optional<std::string> check_safe_filename(std::string_view name);

} // namespace zelvora_lab::util
