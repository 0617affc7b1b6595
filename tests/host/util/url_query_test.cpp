// Query parsing, percent-decoding, request-target splitting and outside JSON.
#include <gtest/gtest.h>

#include "util/json.hpp"
#include "util/url.hpp"

using namespace zelvora_lab;

// Pieces split at '&' and empty ones are dropped, while only the first '=' separates key from
// value, so "a=b=c" gives "b=c". A repeated key keeps its last value. Keys are case-sensitive.
TEST(Query, PiecesKeysValuesAndDuplicates) {
    struct Case {
        // An absent query and an empty one must both yield an empty map.
        std::optional<std::string_view> query;
        util::QueryMap expected;
    } cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"a=1&a=2", {{"a", "2"}}},
        {"a", {{"a", ""}}},
        {"=x", {{"", "x"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"&&a=1&", {{"a", "1"}}},
        {"path=%2Fetc%2Fhosts&q=a+b", {{"path", "/etc/hosts"}, {"q", "a b"}}},
        {"q=%2B", {{"q", "+"}}},
        {"q=%zz", {{"q", "%zz"}}},
        {"q=%4", {{"q", "%4"}}},
        {"q=%FF", {{"q", "%FF"}}},
        {"q=%FF+x", {{"q", "%FF+x"}}},
        {"K=1&k=2", {{"K", "1"}, {"k", "2"}}},
        {"name=%E2%86%92", {{"name", "\u2192"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::parse_query(c.query), c.expected) << c.query.value_or("<none>");
    }
}

// A '%' without two hex digits after it stays literal and scanning resumes at the next character:
// in "%%41" the first '%' is kept and "%41" becomes 'A'. If the decoded bytes are not valid UTF-8,
// the input comes back unchanged, which is why "%C3" survives as text.
TEST(Query, PercentDecodeEdges) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"%41%62", "Ab"},
        {"%4a%4A", "JJ"},
        {"100%", "100%"},
        {"%%41", "%A"},
        {"a%2", "a%2"},
        {"+%20+", "   "},
        {"%C3%A9", "\xC3\xA9"},
        {"%C3", "%C3"},
        {"%ED%A0%80", "%ED%A0%80"}, // an encoded surrogate is not valid UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::percent_decode(c.in), c.out) << c.in;
}

// The scheme matches in any letter case, the authority keeps its port and ends at the first '/' or
// '?', and an empty path becomes "/".
TEST(Target, OriginAndAbsoluteForms) {
    struct Case {
        std::string_view target;
        std::optional<std::string_view> authority;
        std::string_view path;
        // nullopt means no '?' was present; an empty view means one was there with nothing after
        // it, as in "/index.html?".
        std::optional<std::string_view> query;
    } cases[] = {
        {"/api/store?key=x", std::nullopt, "/api/store", "key=x"},
        {"/index.html?", std::nullopt, "/index.html", ""},
        {"/a?b?c", std::nullopt, "/a", "b?c"},
        {"?x=1", std::nullopt, "/", "x=1"},
        {"HTTP://127.0.0.1:8080/api/state?x", "127.0.0.1:8080", "/api/state", "x"},
        {"http://evil.example", "evil.example", "/", std::nullopt},
        {"https://localhost?q", "localhost", "/", "q"},
        {"*", std::nullopt, "*", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parts = util::split_target(c.target);
        EXPECT_EQ(parts.authority, c.authority) << c.target;
        EXPECT_EQ(parts.path, c.path) << c.target;
        EXPECT_EQ(parts.query, c.query) << c.target;
    }
}

TEST(OutsideJson, DepthLimitAndErrorsWithoutThrowing) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The limit is inclusive: this depth parses and one level more fails. The message below spells
    // out 256, so changing the constant means changing that text too.
    EXPECT_TRUE(util::parse_json(nested(util::k_json_max_depth)));
    auto deep = util::parse_json(nested(util::k_json_max_depth + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "nesting deeper than 256 levels");
    // Extreme depth must come back as an ordinary error result, not a crash or exception.
    EXPECT_FALSE(util::parse_json(nested(100000)));
    EXPECT_FALSE(util::parse_json(std::string(100000, '{')));

    auto ok = util::parse_json(R"({"b":[1,{"c":null}],"a":"x"})");
    ASSERT_TRUE(ok);
    // Keys come out sorted, not in input order.
    EXPECT_EQ(ok->dump(), R"({"a":"x","b":[1,{"c":null}]})");
    for (std::string_view bad : {"", "{", "[1,]", "{\"a\":1}x", "\xFF"}) {
        auto r = util::parse_json(bad);
        // ASSERT leaves the test here on an unexpected success, before error() is read.
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
    }
}
