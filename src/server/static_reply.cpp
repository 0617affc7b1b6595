#include "server/static_reply.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <unistd.h>

#include "log/rate_limited_warning.hpp"

namespace zelvora_lab::static_server {

namespace {

log_init::RateLimitedWarning g_fd_warning("zelvora_lab::static_server",
                                          "static_server: out of file descriptors");

// 503 for a request the server cannot take on now, for want of a resource that comes back.
api::Response busy_reply(std::string_view why) {
    api::Response res =
        api::text_response(http::status::service_unavailable, fmt::format("busy: {}", why));
    res.set(http::field::retry_after, "1");
    return res;
}

// Reads a whole open file of a known size.
std::optional<std::string> read_all(int fd, std::uint64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

// A page document that carries the style-nonce placeholder, with a fresh nonce filled in; none
// for any other file, which is then sent from disk as it is. The filled document is always sent
// whole: each reply has its own nonce, so byte ranges of two replies would not fit together.
std::optional<api::Response> filled_document(const StaticFiles::Found& found) {
    if (content_type_for(found.name) != "text/html" || found.size > k_nonce_fill_limit)
        return std::nullopt;
    auto bytes = read_all(found.fd->get(), found.size);
    if (!bytes) {
        return api::text_response(http::status::internal_server_error,
                                  "could not read " + found.name);
    }
    if (bytes->find(k_style_nonce_placeholder) == std::string::npos)
        return std::nullopt;
    auto nonce = make_style_nonce();
    if (!nonce) {
        // A guessable nonce would be worse than none: refuse the document.
        return api::text_response(http::status::internal_server_error,
                                  "no nonce for the page document: " + nonce.error());
    }
    fill_style_nonce(*bytes, *nonce);
    return api::bytes_response(std::move(*bytes), "text/html");
}

} // namespace

ServerReply serve_static(const api::Request& req, const StaticFiles& files) {
    using http::status;
    if (req.method != http::verb::get && req.method != http::verb::head) {
        api::Response res = api::text_response(status::method_not_allowed, "method not allowed");
        res.set(http::field::allow, "GET,HEAD");
        return res;
    }
    auto found = files.open(req.path);
    if (!found && found.error() == StaticFiles::Miss::no_descriptors) {
        g_fd_warning.hit();
        return busy_reply("out of file descriptors");
    }
    if (!found)
        return api::text_response(status::not_found, "not found");
    if (auto document = filled_document(*found))
        return std::move(*document);

    RangeRequest range;
    const auto& headers = *req.headers;
    if (auto it = headers.find(http::field::range);
        it != headers.end() && headers.find(http::field::if_range) == headers.end()) {
        // Without validators an If-Range can never be confirmed, so it always gets the whole file.
        range = parse_range(it->value(), found->size);
    }
    if (range.kind == RangeRequest::Kind::unsatisfiable) {
        api::Response res =
            api::text_response(status::range_not_satisfiable, "range not satisfiable");
        res.set(http::field::content_range, fmt::format("bytes */{}", found->size));
        return res;
    }
    FileResponse res(status::ok, 11);
    res.set(http::field::content_type, content_type_for(found->name));
    res.set(http::field::accept_ranges, "bytes");
    std::uint64_t offset = 0, length = found->size;
    if (range.kind == RangeRequest::Kind::partial) {
        offset = range.range.first;
        length = range.range.length;
        res.result(status::partial_content);
        res.set(http::field::content_range,
                fmt::format("bytes {}-{}/{}", offset, offset + length - 1, found->size));
    }
    res.body().fd = std::move(found->fd);
    res.body().offset = offset;
    res.body().length = length;
    res.content_length(length);
    return res;
}

} // namespace zelvora_lab::static_server
