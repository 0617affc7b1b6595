/*
 * Finds the user's home folder in the environment and creates folders that are private to the
 * user. HOME passes through the UTF-8 check before it becomes a path. Folder creation works from
 * the outside in: ordinary folders above the base, then the base and each folder below it with
 * private bits, stopping at the first error and leaving in place what was made so far.
 */
#include "util/home.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelvora_lab::util {

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t cp;
        // C0 and C1 could only begin overlong forms of ASCII, and F5 and above would pass
        // U+10FFFF, so neither is a lead byte here.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        // The lead byte and `extra` more must fit: E2 82 at the end leaves 2 bytes where `extra`
        // is 2, and is refused before p[2] is read.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0u) != 0x80u)
                return false;
            // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3Fu);
        }
        // The lead byte does not rule out everything: E0 80 80 gives 0, an overlong form, and ED
        // A0 80 gives the surrogate 0xD800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        p += extra + 1;
    }
    return true;
}

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        return std::nullopt;
    std::string_view text(home);
    // An empty HOME would turn every path below it into a path relative to the working folder.
    if (text.empty() || !is_valid_utf8(text))
        return std::nullopt;
    return std::filesystem::path(text);
}

std::error_code create_private_dirs(const std::filesystem::path& base,
                                    const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (base.has_parent_path())
        fs::create_directories(base.parent_path(), ec);
    if (ec)
        return ec;
    std::vector<fs::path> chain{base};
    // With base `/d` and dir `/d/a/b` the chain becomes `/d`, `/d/a`, `/d/a/b`. Equal paths give
    // ".", which leaves the base alone. A ".." means `dir` lies outside the base, and is refused
    // before any folder of the chain is made.
    const fs::path rel = dir.lexically_relative(base);
    if (!rel.empty() && rel != ".") {
        for (const auto& part : rel) {
            if (part == "..")
                return std::make_error_code(std::errc::invalid_argument);
            chain.push_back(chain.back() / part);
        }
    }
    constexpr mode_t k_mode = S_IRWXU;
    for (const auto& p : chain) {
        if (::mkdir(p.c_str(), k_mode) == 0) {
            (void)::chmod(p.c_str(), k_mode); // the umask may have narrowed it further
            continue;
        }
        // Kept because stat may change errno; the error returned is mkdir's. stat follows links,
        // so a link to a folder is accepted as a member of the chain.
        const int err = errno;
        struct stat st {};
        if (err != EEXIST || ::stat(p.c_str(), &st) != 0)
            return std::error_code(err, std::generic_category());
        if (!S_ISDIR(st.st_mode))
            return std::make_error_code(std::errc::not_a_directory);
        // lstat, unlike the stat above, sees a link as a link, so chmod is not carried over to the
        // folder it points to.
        struct stat own {};
        // A folder of the chain that an earlier version made 0755: ours, so narrowed.
        if (::lstat(p.c_str(), &own) == 0 && S_ISDIR(own.st_mode) && own.st_uid == ::geteuid() &&
            (own.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            (void)::chmod(p.c_str(), k_mode);
    }
    return {};
}

} // namespace zelvora_lab::util
