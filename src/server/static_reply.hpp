#pragma once
// The page server's replies for paths outside "/api/": a page file from the frontend root, whole
// or as one byte range, a page document with a fresh style nonce, or the refusal that fits.
//
// Threads: any thread, many at once (see StaticFiles).
#include <variant>

#include "api/api.hpp"
#include "server/static_files.hpp"

namespace zelvora_lab::static_server {

/// A reply as the server sends it: an in-memory reply or a file (range).
using ServerReply = std::variant<api::Response, FileResponse>;

/// The reply to a GET or HEAD of a page file: 200 with the file, 206 with the byte range asked
/// for, 416 for a range outside it, 404 for nothing servable, 405 for any other method, and 503
/// (Retry-After 1, with a rate-limited warning) while the process is out of descriptors. A page
/// document that carries the style-nonce placeholder is sent whole, from memory, with the nonce
/// filled in. The caching headers are left to the caller.
ServerReply serve_static(const api::Request& req, const StaticFiles& files);

} // namespace zelvora_lab::static_server
