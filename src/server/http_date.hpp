#pragma once
// The Date header's value of the page server's replies.
//
// Threads: any thread; each thread keeps its own text.
#include <string_view>

namespace zelvora_lab::static_server {

/// Now as "Tue, 15 Dec 2026 07:54:29 GMT", rebuilt at most once a second per thread. The view
/// stays valid on this thread until its next call.
std::string_view http_date();

} // namespace zelvora_lab::static_server
