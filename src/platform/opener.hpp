#pragma once
// The system opener: hands an http or https address to the desktop's URL handler (xdg-open).
// Started with an argument vector, never through a shell; the child keeps our standard streams
// and is reaped by a small detached thread, so no zombie stays behind.
#include <string_view>

#include "util/result.hpp"

namespace zelvora_lab::platform {

/// Whether `url` parses as an absolute address with scheme http or https and a host.
bool is_web_url(std::string_view url);

/// Starts the opener with `url` as its one argument and does not wait for it. Fails with the
/// operating system's description when the process cannot be started.
Result<void> open_url(std::string_view url);

} // namespace zelvora_lab::platform
