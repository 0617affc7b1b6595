#pragma once
// The one result type of the host: a value or a plain error text.
#include <string>
#include <tl/expected.hpp>

namespace zelvora_lab {

template <typename T> using Result = tl::expected<T, std::string>;
using Unexpected = tl::unexpected<std::string>;

inline Unexpected fail(std::string message) {
    return Unexpected(std::move(message));
}

} // namespace zelvora_lab
