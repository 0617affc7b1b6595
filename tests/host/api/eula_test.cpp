// The agreement endpoints over the real gateway and loopback sockets: the record format, the
// version rules, answers as stored, concurrent acceptances.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "support/page_endpoints.hpp"

using namespace zl_test;
namespace fs = std::filesystem;
namespace api = zelvora_lab::api;

namespace {
using EulaEndpoints = PageEndpoints;
} // namespace

// A version counts only when the whole body parses and the top-level member is an unsigned integer
// that fits 64 bits; anything else yields 1, so a bad body is never an error.
TEST(EulaRecord, VersionRulesAndTimestamps) {
    using api::eula::requested_version;
    EXPECT_EQ(requested_version(R"({"version":3})"), 3u);
    EXPECT_EQ(requested_version(R"({"version":0})"), 0u);
    // This is the largest 64-bit value. One more, 18446744073709551616 in the list below, gives 1
    // rather than wrapping to 0.
    EXPECT_EQ(requested_version(R"({"version":18446744073709551615})"), 18446744073709551615ull);
    // The member of the top-level object only; of duplicates the last counts.
    EXPECT_EQ(requested_version(R"({"pad":[{"version":9}],"version":3,"x":{"version":8}})"), 3u);
    EXPECT_EQ(requested_version(R"({"version":3,"version":4})"), 4u);
    // Well-formed JSON with a usable version, yet 1 is expected: 300 nested arrays are too deep to
    // be accepted. The string is a named local because the list keeps only a view of it.
    const std::string deep =
        R"({"version":3,"x":)" + std::string(300, '[') + std::string(300, ']') + "}";
    // Notation matters as well as value: 3.0 and 1e2 are whole numbers but still give 1. With
    // duplicates the last one decides even when it is unusable, so 4 followed by "x" gives 1, not
    // 4.
    for (std::string_view one : std::initializer_list<std::string_view>{
             "", "{}", "not json", R"({"version":-2})", R"({"version":2.5})", R"({"version":3.0})",
             R"({"version":"3"})", R"([3])", "3", R"({"version":1e2})",
             R"({"version":18446744073709551616})", R"({"version":4,"version":"x"})",
             R"({"version":{"version":3}})", R"({"a":{"version":3}})", R"([{"version":3}])",
             R"({"version":3} x)", R"({"version":3)", std::string_view(deep)}) {
        EXPECT_EQ(requested_version(one), 1u) << one.substr(0, 60);
    }
    using namespace std::chrono;
    // A sys_days value is midnight UTC, so the expected text doesn't depend on the machine's time
    // zone.
    sys_days day = year{2026} / March / 1;
    auto t = day + hours{9} + minutes{30} + seconds{12};
    EXPECT_EQ(api::eula::rfc3339_utc(t), "2026-03-01T09:30:12+00:00");
    // The fraction is left out when zero and otherwise takes 3, 6 or 9 digits, the shortest that
    // loses nothing: 345 ms gives .345, while 5 ns needs all nine, zero-padded.
    EXPECT_EQ(api::eula::rfc3339_utc(t + milliseconds{345}), "2026-03-01T09:30:12.345+00:00");
    EXPECT_EQ(api::eula::rfc3339_utc(t + microseconds{345678}), "2026-03-01T09:30:12.345678+00:00");
    EXPECT_EQ(api::eula::rfc3339_utc(t + nanoseconds{5}), "2026-03-01T09:30:12.000000005+00:00");
    EXPECT_EQ(api::eula::record_json(t, 3),
              R"({"acceptedAt":"2026-03-01T09:30:12+00:00","version":3})");
}

TEST_F(EulaEndpoints, EulaStatusAndAccept) {
    auto st = call("GET", "/api/eula/status");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->body(), "null");
    EXPECT_EQ((*st)[boost::beast::http::field::content_type], "application/json; charset=utf-8");

    auto acc = call("POST", "/api/eula/accept", R"({"version":3})");
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->result_int(), 200);
    EXPECT_EQ(acc->body(), R"({"ok":true,"version":3})");
    std::string text = read_file(record());
    // The acceptance time comes from the clock, so its fraction may have any of the four lengths.
    // regex_match has to cover the whole text, so even a trailing newline in the file would fail.
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(
            R"(\{"acceptedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00","version":3\})")))
        << text;
    EXPECT_EQ(call("GET", "/api/eula/status")->body(), text) << "answered exactly as stored";

    // Unusable bodies are still accepted, as version 1, and replace the stored record, which is
    // why the file read below holds 1 and no longer 3.
    for (const char* body :
         {"", "{}", "garbage", R"({"version":-2})", R"({"version":2.5})", R"({"version":"3"})"}) {
        auto r = call("POST", "/api/eula/accept", body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body(), R"({"ok":true,"version":1})") << body;
    }
    EXPECT_EQ(nlohmann::json::parse(read_file(record()))["version"], 1);

    // Status checks only that the file is JSON, not that it has a record's shape: an array comes
    // back unchanged, while broken text reads as null, like no record.
    write_file(record(), "[]");
    EXPECT_EQ(call("GET", "/api/eula/status")->body(), "[]");
    write_file(record(), "{broken");
    EXPECT_EQ(call("GET", "/api/eula/status")->body(), "null");
    for (auto& e : fs::directory_iterator(record().parent_path())) {
        EXPECT_EQ(e.path().filename(), "accepted.json") << "no temporary file stays behind";
    }
}

TEST_F(EulaEndpoints, EulaConcurrentAcceptancesAllSucceed) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element and nothing reallocates
    // under them.
    std::vector<std::string> bodies(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            auto r =
                fetch(port(), request_text("POST", "/api/eula/accept", auth(), R"({"version":3})"));
            // A missing reply becomes an empty string, which fails the comparison after the joins
            // instead of dereferencing an empty optional in a thread.
            bodies[i] = r ? r->body() : "";
        });
    }
    for (auto& t : threads)
        t.join();
    for (auto& b : bodies)
        EXPECT_EQ(b, R"({"ok":true,"version":3})");
    EXPECT_EQ(nlohmann::json::parse(read_file(record()))["version"], 3);
}

TEST_F(EulaEndpoints, EulaWithoutHome) {
    ScopedEnv no_home("HOME", std::nullopt);
    // Without a home folder, reading reports null as if nothing was accepted, but accepting fails
    // with 500 because the answer can't be kept.
    EXPECT_EQ(call("GET", "/api/eula/status")->body(), "null");
    auto r = call("POST", "/api/eula/accept", R"({"version":3})");
    EXPECT_EQ(r->result_int(), 500);
    EXPECT_EQ(r->body(), "could not resolve user home directory");
}

TEST_F(EulaEndpoints, OtherMethodsGetTheGatewaysRefusal) {
    EXPECT_EQ(call("POST", "/api/eula/status")->result_int(), 404);
    EXPECT_EQ(call("GET", "/api/eula/accept")->result_int(), 404);
    EXPECT_EQ(call("POST", "/api/store?key=k", "v")->result_int(), 404);
    // No auth() is passed here, so this request is refused with 401, whereas the authorised ones
    // above get 404.
    auto unauth = fetch(port(), request_text("GET", "/api/store?key=k"));
    EXPECT_EQ(unauth->result_int(), 401);
}
