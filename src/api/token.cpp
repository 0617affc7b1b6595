/*
 * Makes one random token per process and compares it with what a request's headers present. The
 * first caller that needs the token creates it, and its outcome, success or failure, is kept for
 * the rest of the process. A failed creation leaves the header check refusing every request.
 * Separately, the code finds the per-user folder and removes the discovery file there when that
 * file records this process.
 */
#include "api/token.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/random.h>
#include <unistd.h>

#include "api/readable.hpp"
#include "log/log_init.hpp"
#include "util/home.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace zelvora_lab::api::token {

namespace {

constexpr const char* k_log_target = "zelvora_lab::api::token";
// The discovery file is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t k_discovery_read_limit = 64 * 1024;

// explicit_bzero wipes the raw bytes once they are encoded, because a compiler may drop a plain
// memset on an array that is about to go out of scope.
Result<std::string> make_token() {
    unsigned char raw[k_token_bytes];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `got` until the array is full.
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in to keep the message meaningful.
            int err = n < 0 ? errno : EIO;
            return fail("getrandom failed: " + std::string(std::strerror(err)) + " (os error " +
                        std::to_string(err) + ")");
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(k_token_length, '0');
    for (std::size_t i = 0; i < k_token_bytes; ++i) {
        // The high half of each byte comes first: 0x3F becomes "3f".
        text[2 * i] = digits[raw[i] >> 4];
        text[2 * i + 1] = digits[raw[i] & 0x0F];
    }
    ::explicit_bzero(raw, sizeof raw);
    return text;
}

const Result<std::string>& cell() {
    // A function-local static is initialised exactly once; concurrent first callers wait.
    static const Result<std::string> value = [] {
        auto made = make_token();
        if (!made) {
            log_init::plain(log_init::Level::error, k_log_target,
                            "api token: could not make the API token: " + made.error());
        }
        return made;
    }();
    return value;
}

// The view points into the header container and is valid only while that container is unchanged.
// Beast matches field names without regard to case.
std::optional<std::string_view> header(const boost::beast::http::fields& headers,
                                       std::string_view name) {
    auto it = headers.find(name);
    if (it == headers.end())
        return std::nullopt;
    return it->value();
}

} // namespace

Result<std::string> token() {
    return cell();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // Differences gather as bits: 'a' (0x61) against 'c' (0x63) leaves 0x02, and no later byte can
    // clear it. The volatile accumulator keeps the compiler from ending the loop at the first
    // difference.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

bool header_ok(const boost::beast::http::fields& headers) {
    std::optional<std::string_view> candidate;
    // A bearer credential here settles the matter: when it is wrong, X-Zelv-Token is not tried. An
    // Authorization value of another scheme, or one with unreadable bytes, falls through to that
    // header.
    if (auto auth = header(headers, "authorization");
        auth && !auth->empty() && is_readable(*auth) && auth->size() >= 7 &&
        (auth->starts_with("Bearer ") || auth->starts_with("bearer "))) {
        candidate = util::trim_ascii_blanks(auth->substr(7));
    } else if (auto alt = header(headers, "x-zelv-token"); alt && is_readable(*alt)) {
        candidate = util::trim_ascii_blanks(*alt);
    }
    if (!candidate)
        return false;
    const auto& made = cell();
    if (!made)
        return false;
    // An empty candidate fails on length, since the token has 64 characters.
    return constant_time_equal(*candidate, *made);
}

std::optional<std::filesystem::path> zelvora_dir() {
    auto home = util::home_dir();
    if (!home)
        return std::nullopt;
    return *home / k_dir_name;
}

void delete_discovery_file() {
    auto dir = zelvora_dir();
    if (!dir)
        return;
    std::filesystem::path file = *dir / k_discovery_file;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return;
    // One byte beyond the limit is requested, so a file over the limit shows itself by filling the
    // buffer. gcount then gives the length actually read.
    std::string text(k_discovery_read_limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > k_discovery_read_limit)
        return;
    auto parsed = util::parse_json(text);
    if (!parsed || !parsed->is_object())
        return;
    const auto& record = *parsed;
    auto pid = record.find("pid");
    // The parser stores a non-negative integer as unsigned, so a negative, fractional or text pid
    // fails the type test before get is called.
    if (pid == record.end() || !pid->is_number_unsigned() ||
        pid->get<std::uint64_t>() != static_cast<std::uint64_t>(::getpid())) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

} // namespace zelvora_lab::api::token
