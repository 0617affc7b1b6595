/*
 * Turns a URL path into an open, checked file, and supplies what a reply needs around it: content
 * type, byte range, body bytes and style nonce. A lookup decodes and filters the path, tries the
 * small cache of recently opened files, and otherwise resolves links, checks the real location and
 * opens the file, trying a folder's index on a second pass. The cache lives in the shared
 * configuration behind one mutex, held for map work but not while a path is resolved or checked.
 * Descriptors are shared by reference count, so an entry can be dropped while a reply still sends
 * from it.
 */
#include "server/static_files.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/text.hpp"
#include "util/url.hpp"

namespace zelvora_lab::static_server {

// Each call reads the next piece and returns a view into `m_buf`, which the following call
// overwrites, so a piece must be sent before the next is asked for. The flag says whether more
// follows: a body of 614400 bytes comes as 262144, 262144 and 90112, with true, true and false.
boost::optional<std::pair<FileRangeBody::writer::const_buffers_type, bool>>
FileRangeBody::writer::get(boost::beast::error_code& ec) {
    ec = {};
    if (m_sent >= m_body.length)
        return boost::none;
    std::uint64_t left = m_body.length - m_sent;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, k_file_chunk));
    if (!m_buf) {
        // Allocated once at the size of the largest piece this body can need. Leaving it
        // uninitialised is fine because only the `got` bytes read are handed out.
        m_buf = std::make_unique_for_overwrite<char[]>(
            static_cast<std::size_t>(std::min<std::uint64_t>(m_body.length, k_file_chunk)));
    }
    std::size_t got = 0;
    while (got < want) {
        // pread takes its own position and leaves the descriptor's offset alone, so replies
        // sharing one open file do not disturb each other. A short read just goes round the loop
        // again.
        ssize_t n = ::pread(m_body.fd->get(), m_buf.get() + got, want - got,
                            static_cast<off_t>(m_body.offset + m_sent + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ec = boost::beast::error_code(errno, boost::system::system_category());
            return boost::none;
        }
        if (n == 0) {
            // The file shrank after its length went out in the header: end the connection.
            ec = boost::beast::error_code(EIO, boost::system::system_category());
            return boost::none;
        }
        got += static_cast<std::size_t>(n);
    }
    m_sent += got;
    return std::make_pair(const_buffers_type(m_buf.get(), got), m_sent < m_body.length);
}

Result<std::string> make_style_nonce() {
    unsigned char raw[18];
    std::size_t got = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until all
    // 18 are filled. A return of 0 sets no errno, hence EIO in the message.
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("getrandom failed (os error " + std::to_string(n < 0 ? errno : EIO) + ")");
        got += static_cast<std::size_t>(n);
    }
    static constexpr char k_b64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(24);
    for (std::size_t i = 0; i < sizeof raw; i += 3) {
        // Three bytes make one 24-bit number, read out as four 6-bit indexes from the top. Bytes
        // 0x4D 0x61 0x6E give 19, 22, 5, 46, which is "TWFu". As 18 divides by 3, no padding is
        // needed.
        unsigned v = (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += k_b64[(v >> shift) & 63];
    }
    return out;
}

// The search resumes after the inserted nonce, so inserted text is never scanned again. `nonce`
// must not point into `document`, whose storage can move as it grows.
std::size_t fill_style_nonce(std::string& document, std::string_view nonce) {
    std::size_t count = 0;
    for (std::size_t at = document.find(k_style_nonce_placeholder); at != std::string::npos;
         at = document.find(k_style_nonce_placeholder, at + nonce.size())) {
        document.replace(at, k_style_nonce_placeholder.size(), nonce);
        ++count;
    }
    return count;
}

std::string_view content_type_for(std::string_view file_name) {
    struct Entry {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr Entry k_types[] = {
        {"html", "text/html"},        {"htm", "text/html"},
        {"js", "text/javascript"},    {"mjs", "application/javascript"},
        {"css", "text/css"},          {"md", "text/markdown"},
        {"json", "application/json"}, {"ogg", "audio/ogg"},
        {"opus", "audio/ogg"},        {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},        {"png", "image/png"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"webp", "image/webp"},
        {"ico", "image/x-icon"},      {"svg", "image/svg+xml"},
        {"woff2", "font/woff2"},      {"woff", "font/woff"},
        {"ttf", "font/ttf"},          {"txt", "text/plain"},
        {"wasm", "application/wasm"}, {"glsl", "text/plain"},
    };
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= file_name.size()) {
        return "application/octet-stream";
    }
    std::string_view ext = file_name.substr(dot + 1);
    // Keeps the copy below within its 8 bytes; the longest extension in the table has 5.
    if (ext.size() > 8)
        return "application/octet-stream";
    std::array<char, 8> lower{};
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // This view refers to the local array, but the types returned are string literals and outlive
    // the call.
    std::string_view key(lower.data(), ext.size());
    for (const auto& e : k_types) {
        if (e.ext == key)
            return e.type;
    }
    return "application/octet-stream";
}

namespace {

// The whole text must be decimal digits that fit 64 bits: from_chars takes no sign or leading
// blank here, reports overflow in `ec`, and stops early on "12x", which the `end` test catches.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<std::string> real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr)
        return std::nullopt;
    return std::string(buf);
}

// True when `path` is `dir` or lies below it (both absolute, without trailing "/").
bool within(std::string_view path, std::string_view dir) {
    // The general test below would fail for "/": in "/a" the character after the prefix is "a",
    // not a slash.
    if (dir == "/")
        return true;
    // The character after the prefix must be a slash, or "/srv/www2" would count as inside
    // "/srv/www".
    return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

bool has_dot_segment(std::string_view relative) {
    std::size_t i = 0;
    while (i < relative.size()) {
        std::size_t end = relative.find('/', i);
        if (end == std::string_view::npos)
            end = relative.size();
        if (end > i && relative[i] == '.')
            return true;
        i = end + 1;
    }
    return false;
}

} // namespace

// With a file of 1000 bytes, "bytes=-200" gives first 800 and length 200, "bytes=900-1999" gives
// 900 and 100, and "bytes=1000-" is unsatisfiable. Every early return of an untouched `out` means
// the whole file.
RangeRequest parse_range(std::string_view header, std::uint64_t file_size) {
    RangeRequest out;
    header = util::trim_ascii_blanks(header);
    if (!header.starts_with("bytes="))
        return out;
    std::string_view ranges = util::trim_ascii_blanks(header.substr(6));
    if (ranges.find(',') != std::string_view::npos)
        return out; // several ranges: send it whole
    std::size_t dash = ranges.find('-');
    if (dash == std::string_view::npos)
        return out;
    std::string_view a = util::trim_ascii_blanks(ranges.substr(0, dash));
    std::string_view b = util::trim_ascii_blanks(ranges.substr(dash + 1));
    if (a.empty()) {
        auto suffix = parse_u64(b);
        if (!suffix)
            return out;
        if (*suffix == 0 || file_size == 0) {
            out.kind = RangeRequest::Kind::unsatisfiable;
            return out;
        }
        // The clamp keeps the subtraction below from wrapping: a suffix of 5000 on 1000 bytes
        // yields the range 0 with length 1000.
        std::uint64_t len = std::min(*suffix, file_size);
        out.kind = RangeRequest::Kind::partial;
        out.range = {file_size - len, len};
        return out;
    }
    auto first = parse_u64(a);
    if (!first)
        return out;
    // Avoids 0 - 1 wrapping for an empty file; the check against `file_size` further down then
    // refuses any start.
    std::uint64_t last = file_size == 0 ? 0 : file_size - 1;
    if (!b.empty()) {
        auto l = parse_u64(b);
        // Compared before clamping, so "1500-1600" on 1000 bytes is unsatisfiable, not mistaken
        // for a reversed range.
        if (!l || *l < *first)
            return out;
        last = std::min(*l, last);
    }
    // Past this check `last` is at least `*first` and below `file_size`, so the length cannot
    // wrap.
    if (*first >= file_size) {
        out.kind = RangeRequest::Kind::unsatisfiable;
        return out;
    }
    out.kind = RangeRequest::Kind::partial;
    out.range = {*first, last - *first + 1};
    return out;
}

StaticFiles::StaticFiles(const std::filesystem::path& root,
                         std::optional<std::filesystem::path> data_dir) {
    auto config = std::make_shared<Config>();
    config->root = root;
    std::error_code ec;
    auto abs_root = std::filesystem::absolute(root, ec);
    config->real_root = real_path(abs_root.string()).value_or(abs_root.lexically_normal().string());
    // `within` looks at the character just after the directory's name, so a trailing slash would
    // make it reject files below. A lone "/" is kept.
    while (config->real_root.size() > 1 && config->real_root.back() == '/') {
        config->real_root.pop_back();
    }
    if (data_dir) {
        auto abs = std::filesystem::absolute(*data_dir, ec);
        // The folder may not exist yet; its real location is then where it will be made.
        auto weak = std::filesystem::weakly_canonical(abs, ec);
        std::string text = (ec ? abs.lexically_normal() : weak).string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        config->real_data_dir = text;
    }
    m_config = std::move(config);
}

tl::expected<StaticFiles::Found, StaticFiles::Miss>
StaticFiles::open(std::string_view url_path) const {
    const Config& cfg = *m_config;
    if (!url_path.starts_with('/'))
        return tl::unexpected(Miss::not_found);
    std::string decoded = util::percent_decode_path(url_path);
    // The system calls take C strings, which would end at a NUL and so name a different path from
    // the one checked.
    if (decoded.find('\0') != std::string::npos)
        return tl::unexpected(Miss::not_found);

    // Rebuild the path from its non-empty segments, refusing any that starts with ".".
    std::string relative;
    std::size_t i = 0;
    while (i < decoded.size()) {
        std::size_t end = decoded.find('/', i);
        if (end == std::string::npos)
            end = decoded.size();
        if (end > i) {
            if (decoded[i] == '.')
                return tl::unexpected(Miss::not_found);
            if (!relative.empty())
                relative += '/';
            relative.append(decoded, i, end - i);
        }
        i = end + 1;
    }

    // "/a//b/" has become "a/b" by now. For "/" the relative part is empty, which leads to the
    // root folder and so to its index.
    std::string joined = cfg.real_root == "/" ? "/" + relative : cfg.real_root + "/" + relative;
    if (auto again = reuse(joined))
        return std::move(*again);
    // The first pass takes the path as asked, the second the index of the folder it turned out to
    // be. The second repeats all checks, since the index may itself be a link.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto real = real_path(joined);
        if (!real || !within(*real, cfg.real_root))
            return tl::unexpected(Miss::not_found);
        std::string_view below = std::string_view(*real).substr(cfg.real_root.size());
        // The segments of the URL were checked above, but a link with a plain name may lead to a
        // hidden file or folder inside the root.
        if (has_dot_segment(below))
            return tl::unexpected(Miss::not_found);
        if (cfg.real_data_dir && within(*real, *cfg.real_data_dir))
            return tl::unexpected(Miss::not_found);

        // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the type check below
        // then refuses it. O_NOFOLLOW fails if the last component is a link, which a resolved path
        // should not have.
        int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            // A shortage is kept apart from a missing file so that the caller can answer "busy"
            // instead of 404.
            return tl::unexpected(errno == EMFILE || errno == ENFILE || errno == ENOMEM
                                      ? Miss::no_descriptors
                                      : Miss::not_found);
        }
        UniqueFd owned(fd);
        struct stat st {};
        // Asking the descriptor, not the path, makes type, size, device and inode describe the
        // very file that was opened.
        if (::fstat(fd, &st) != 0)
            return tl::unexpected(Miss::not_found);
        if (S_ISDIR(st.st_mode)) {
            if (attempt == 1)
                return tl::unexpected(Miss::not_found);
            joined = *real + "/index.html";
            continue;
        }
        if (!S_ISREG(st.st_mode))
            return tl::unexpected(Miss::not_found);
        // The type follows the name asked for, not the name a link points at.
        std::size_t slash = joined.rfind('/');
        Found found{std::make_shared<const UniqueFd>(std::move(owned)),
                    static_cast<std::uint64_t>(st.st_size), joined.substr(slash + 1)};
        // A folder's index is looked up afresh each time: only a path that names a file is kept.
        if (attempt == 0)
            keep(joined, found, st.st_dev, st.st_ino);
        return found;
    }
    return tl::unexpected(Miss::not_found);
}

// Resolving a path and opening its file takes several system calls; a file opened moments ago
// for the same path is handed out again after one stat that shows the path still leads to it.
// Its size is read anew, since the file may have grown or shrunk in place.
std::optional<StaticFiles::Found> StaticFiles::reuse(const std::string& joined) const {
    const Config& cfg = *m_config;
    Config::Opened entry;
    {
        std::lock_guard lock(cfg.opened_mutex);
        auto it = cfg.opened.find(joined);
        if (it == cfg.opened.end())
            return std::nullopt;
        // Age counts from the opening, not from the last use, so even a path in constant demand is
        // resolved and checked again after the reuse time.
        if (std::chrono::steady_clock::now() - it->second.at >= k_open_file_reuse) {
            cfg.opened.erase(it);
            return std::nullopt;
        }
        // Copying the entry lets the stat run without the lock, and the copied reference keeps the
        // file open if another thread drops the entry meanwhile.
        entry = it->second;
    }
    struct stat st {};
    // Device and inode identify the file. While the entry holds it open its inode number cannot
    // pass to a new file, so a match is not a coincidence.
    if (::stat(joined.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != entry.dev ||
        st.st_ino != entry.ino) {
        std::lock_guard lock(cfg.opened_mutex);
        // Another thread may have stored a newer file under this path while the lock was free;
        // comparing descriptors removes just the stale entry.
        if (auto it = cfg.opened.find(joined); it != cfg.opened.end() && it->second.fd == entry.fd)
            cfg.opened.erase(it);
        return std::nullopt;
    }
    return Found{std::move(entry.fd), static_cast<std::uint64_t>(st.st_size),
                 std::move(entry.name)};
}

void StaticFiles::close_unused() const {
    const Config& cfg = *m_config;
    auto now = std::chrono::steady_clock::now();
    std::vector<SharedFd> closing; // closed outside the lock
    {
        std::lock_guard lock(cfg.opened_mutex);
        for (auto it = cfg.opened.begin(); it != cfg.opened.end();) {
            if (now - it->second.at >= k_open_file_reuse) {
                // Moved out before the erase, so a last reference is released when `closing` is
                // destroyed, after the lock, and lookups do not wait for the close.
                closing.push_back(std::move(it->second.fd));
                it = cfg.opened.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void StaticFiles::keep(const std::string& joined, const Found& found, dev_t dev, ino_t ino) const {
    const Config& cfg = *m_config;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(cfg.opened_mutex);
    // Replacing a path already present adds no entry, so room is made only for a new one.
    if (cfg.opened.size() >= k_open_file_cache_size && !cfg.opened.contains(joined)) {
        std::erase_if(cfg.opened,
                      [&](const auto& item) { return now - item.second.at >= k_open_file_reuse; });
        // If all entries are still fresh, the whole cache goes. That costs later requests a full
        // lookup, while replies under way hold their own references.
        if (cfg.opened.size() >= k_open_file_cache_size)
            cfg.opened.clear();
    }
    // When two threads open the same path at once, the later one replaces the entry and its time.
    cfg.opened.insert_or_assign(joined, Config::Opened{found.fd, dev, ino, found.name, now});
}

} // namespace zelvora_lab::static_server
