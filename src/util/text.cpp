/*
 * Cleans and reads text from outside: it repairs broken UTF-8, trims blanks and parses decimal
 * numbers. The repair validates each sequence and is meant for arbitrary bytes. The Unicode trim
 * skips that validation and takes lengths from lead bytes, so its input must already be valid
 * UTF-8, such as the repair's result. Both trims return views into the caller's text, which must
 * outlive them.
 */
#include "util/text.hpp"

#include <charconv>

namespace zelvora_lab::util {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the maximal
// prefix of one (at least 1) that must be replaced.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80)
        return 1;
    std::size_t need = 0;
    // These bounds hold for the second byte alone. They shut out overlong forms (after E0 and F0),
    // surrogates (after ED) and values past U+10FFFF (after F4), so no code point has to be
    // computed.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size())
            return 0;
        unsigned char t = b(i + k);
        bool ok = k == 1 ? (t >= lo && t <= hi) : (t >= 0x80 && t <= 0xBF);
        if (!ok)
            return 0;
        // Grows with each byte that fits. For E2 82 41, 82 fits and `bad` becomes 2, then 41 does
        // not: E2 82 gets one replacement, and 41 is read afresh as "A".
        bad = k + 1;
    }
    return need + 1;
}

bool is_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Checks nothing: `len` must match the sequence and lie within `s`. C2 A0 with length 2 gives
// (0x02 << 6) | 0x20 = 0xA0.
char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
    switch (len) {
    case 1:
        return b(i);
    case 2:
        return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3:
        return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
        return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
               (b(i + 3) & 0x3F);
    }
}

// Judges by the lead byte alone; a continuation byte would wrongly count as 2.
std::size_t lead_length(unsigned char c) {
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 1;
        std::size_t len = sequence_at(bytes, i, bad);
        if (len == 0) {
            // One replacement for the longest prefix that could have begun a sequence.
            out += k_replacement;
            i += bad;
            continue;
        }
        out.append(bytes.substr(i, len));
        i += len;
    }
    return out;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = lead_length(static_cast<unsigned char>(text[start]));
        if (start + len > text.size() || !is_space(decode(text, start, len)))
            break;
        start += len;
    }
    std::size_t end = text.size();
    // Never goes below `start`, so text made up of white space ends as an empty view.
    while (end > start) {
        std::size_t k = end - 1;
        // Steps back over continuation bytes to the lead byte. For E3 80 80 at the end, `k` moves
        // back two places, the length is 3, and the decoded U+3000 is trimmed.
        while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80)
            --k;
        std::size_t len = end - k;
        if (!is_space(decode(text, k, len)))
            break;
        end = k;
    }
    return text.substr(start, end - start);
}

std::string_view trim_ascii_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    // from_chars takes no plus sign, so one is removed here; a second one, as in "++1", still
    // fails.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first other character, so "12x" yields 12 with `end` at the
    // x; the comparison refuses it. A value too large is reported through `ec`.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace zelvora_lab::util
