/*
 * Tests a name against one rule after another and returns at the first broken one, so `.a b` is
 * reported for its leading dot and not for the space.
 */
#include "util/safe_filename.hpp"

namespace zelvora_lab::util {

std::optional<std::string> check_safe_filename(std::string_view name) {
    if (name.empty())
        return "filename is empty";
    if (name.size() > 128)
        return "filename too long (>128 chars)";
    if (name.front() == '.')
        return "filename starts with '.' (hidden files disallowed)";
    // Goes byte by byte, so each byte of a non-ASCII letter falls outside the ranges.
    for (unsigned char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return "filename contains disallowed character (allowed: A-Z a-z 0-9 . _ -)";
    }
    // Reached by names such as `a..b`, whose characters are all allowed.
    if (name.find("..") != std::string_view::npos)
        return "filename contains '..'";
    return std::nullopt;
}

} // namespace zelvora_lab::util
