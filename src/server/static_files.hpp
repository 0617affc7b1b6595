#pragma once
// The static-file service of the page server: maps a URL path below the frontend root to a file,
// picks its content type by extension and answers byte ranges.
//
// It refuses, as "not found": any path segment that starts with "." (so "..", hidden files and
// folders such as ".git" or the data folder), NUL bytes, paths whose real location (links
// resolved) lies outside the root, and anything inside the per-user data folder, wherever the
// root was found.
//
// Threads: a `StaticFiles` is a configuration shared by reference count, with a small cache of open
// files behind a lock; copies are cheap and may be used from any thread at once. The server sends
// file bytes with sendfile(2); where a file system lacks it, the body writer below reads them on
// the connection's thread in pieces of `k_file_chunk` bytes.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <tl/expected.hpp>
#include <unordered_map>
#include <utility>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace zelvora_lab::static_server {

namespace http = boost::beast::http;

/// Bytes read from a file per write to the socket.
inline constexpr std::size_t k_file_chunk = 256 * 1024;

using UniqueFd = util::UniqueFd;
/// An open file that several replies may send at once (each with its own offset).
using SharedFd = std::shared_ptr<const UniqueFd>;

/// How long an opened page file is reused for requests of the same path before its path is
/// resolved and checked again. Each reuse first makes sure the path still names the same file.
/// Past this time the file is closed (`close_unused`), so a page load does not keep its files
/// open for the life of the host.
inline constexpr std::chrono::seconds k_open_file_reuse{1};
/// Open page files kept for reuse at most.
inline constexpr std::size_t k_open_file_cache_size = 128;

/// A message body that sends `length` bytes of an open file from `offset`.
struct FileRangeBody {
    struct value_type {
        SharedFd fd;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    static std::uint64_t size(const value_type& v) { return v.length; }

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool is_request, class Fields>
        writer(const http::header<is_request, Fields>&, const value_type& body) : m_body(body) {}

        void init(boost::beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec);

    private:
        const value_type& m_body;
        std::unique_ptr<char[]> m_buf;
        std::uint64_t m_sent = 0;
    };
};

using FileResponse = http::response<FileRangeBody>;

/// Content type by the file name's extension (case-insensitive); "application/octet-stream"
/// for anything unknown.
std::string_view content_type_for(std::string_view file_name);

/// The attribute value that a page document carries on its inline style element, which the
/// server replaces with a fresh nonce in every reply, so the document never reaches a page with
/// a value that anyone could know in advance.
inline constexpr std::string_view k_style_nonce_placeholder = "__ZELV_STYLE_NONCE__";
/// HTML documents up to this size are read into memory to fill the nonce; larger ones are sent
/// as they are.
inline constexpr std::uint64_t k_nonce_fill_limit = 1024 * 1024;

/// 18 random bytes in base64 (24 characters, no padding): a valid CSP nonce value.
Result<std::string> make_style_nonce();

/// Replaces every occurrence of the placeholder in `document` with `nonce`; returns how many.
std::size_t fill_style_nonce(std::string& document, std::string_view nonce);

/// A single byte range resolved against a file size.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};
/// The outcome of a Range header: none to send the whole file (absent, not "bytes=", several
/// ranges, malformed), a range, or unsatisfiable.
struct RangeRequest {
    enum class Kind { whole, partial, unsatisfiable } kind = Kind::whole;
    ByteRange range;
};
RangeRequest parse_range(std::string_view header, std::uint64_t file_size);

class StaticFiles {
public:
    /// `root` is the frontend root; `data_dir` the per-user data folder, never served.
    StaticFiles(const std::filesystem::path& root, std::optional<std::filesystem::path> data_dir);

    const std::filesystem::path& root() const { return m_config->root; }

    /// The open regular file a URL path (still percent-encoded, without its query) names, with
    /// its size and name; none when there is nothing that may be served there. A file opened for
    /// the same path less than `k_open_file_reuse` ago is handed out again while the path still
    /// leads to it (a file replaced under its name is opened anew).
    struct Found {
        SharedFd fd;
        std::uint64_t size = 0;
        std::string name;
    };
    /// Why `open` found nothing: no servable file there, or the process is out of descriptors
    /// (or file table entries or kernel memory) for the moment, which is no answer about the
    /// file at all.
    enum class Miss { not_found, no_descriptors };
    tl::expected<Found, Miss> open(std::string_view url_path) const;
    /// Closes the kept files whose reuse time has passed (a reply still sending one keeps it
    /// open until it is done); the server calls it every `k_open_file_reuse`.
    void close_unused() const;

private:
    struct Config {
        std::filesystem::path root; // as found
        std::string real_root;      // links resolved, no trailing "/"
        std::optional<std::string> real_data_dir;
        struct Opened {
            SharedFd fd;
            dev_t dev = 0;
            ino_t ino = 0;
            std::string name;
            std::chrono::steady_clock::time_point at;
        };
        mutable std::mutex opened_mutex;
        mutable std::unordered_map<std::string, Opened> opened; // by the path asked for
    };
    std::optional<Found> reuse(const std::string& joined) const;
    void keep(const std::string& joined, const Found& found, dev_t dev, ino_t ino) const;
    std::shared_ptr<const Config> m_config;
};

} // namespace zelvora_lab::static_server
