/*
 * Cuts a request target into views of its authority, path and query, and turns escaped text into
 * plain bytes. split_target slices without decoding, so a "%3F" inside a path isn't taken for the
 * "?" that starts the query. parse_query works in the same order, cutting at "&" and "=" before it
 * decodes each side. Both public decoders run one template and differ in the "+" rule and the
 * UTF-8 check. No state is kept between calls.
 */
#include "util/url.hpp"

#include "util/home.hpp"

namespace zelvora_lab::util {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool iequals_prefix(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size())
        return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i])
            return false;
    }
    return true;
}

template <bool plus_is_space> std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (plus_is_space && c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // "%2f" gives 2 * 16 + 15 = 47, the byte "/". The bound on i + 2 keeps both digits
            // inside the text, so a trailing "%4" is copied as it stands.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Steps over the digits, and the new byte isn't scanned again: "%2541" becomes "%41",
            // not "A".
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

TargetParts split_target(std::string_view target) {
    TargetParts parts;
    std::string_view rest = target;
    std::size_t scheme_len = 0;
    if (iequals_prefix(rest, "http://")) {
        scheme_len = 7;
    } else if (iequals_prefix(rest, "https://")) {
        scheme_len = 8;
    }
    if (scheme_len != 0) {
        rest.remove_prefix(scheme_len);
        std::size_t end = rest.find_first_of("/?");
        parts.authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    std::size_t q = rest.find('?');
    if (q != std::string_view::npos) {
        parts.query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    parts.path = rest.empty() ? std::string_view("/") : rest;
    return parts;
}

std::string percent_decode(std::string_view text) {
    std::string out = decode<true>(text);
    if (!is_valid_utf8(out))
        return std::string(text);
    return out;
}

std::string percent_decode_path(std::string_view text) {
    return decode<false>(text);
}

QueryMap parse_query(std::optional<std::string_view> query) {
    QueryMap map;
    if (!query)
        return map;
    std::string_view rest = *query;
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (piece.empty())
            continue;
        // The first "=" splits the piece, so "a=b=c" stores "b=c" under "a".
        std::size_t eq = piece.find('=');
        std::string key = percent_decode(piece.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
        map.insert_or_assign(std::move(key), std::move(value));
    }
    return map;
}

} // namespace zelvora_lab::util
