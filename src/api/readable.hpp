#pragma once
// The one test of a header value that the /api gate trusts: every byte a horizontal tab or a
// printable ASCII character.
#include <string_view>

namespace zelvora_lab::api {

inline bool is_readable(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    return true;
}

} // namespace zelvora_lab::api
