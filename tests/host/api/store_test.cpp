// The store endpoints over the real gateway and loopback sockets: key rules, values kept as
// bytes, temporary files that never collide with another key, concurrent writes of one key.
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
using StoreEndpoints = PageEndpoints;
} // namespace

// An accepted key comes back unchanged, and a refused one comes back as an empty result that tests
// false.
TEST(StoreKey, FollowsTheKeyRule) {
    using api::store::safe_key;
    // The length limit is inclusive: 128 characters pass here and 129 are refused below. Dots are
    // refused just when they make up the whole key as "." or "..", so ".a" and "a..b" pass.
    for (std::string ok : std::vector<std::string>{"a", "zelvoraLabPresets.v1", "A-Z_0.9", ".a",
                                                   "a..b", std::string(128, 'k')}) {
        EXPECT_EQ(safe_key(ok), ok) << ok;
    }
    // The explicit length 3 keeps the NUL and the b in the key. Without it the string would end at
    // "a", which is a valid key.
    for (std::string bad :
         std::vector<std::string>{"", ".", "..", "a/b", "a b", "a\\b", "%2F", "ä",
                                  std::string(129, 'k'), std::string("a\0b", 3), "a~b"}) {
        EXPECT_FALSE(safe_key(bad)) << bad;
    }
}

TEST_F(StoreEndpoints, StoreRoundTripsValuesAndRefusesBadKeys) {
    // A key that was never written reads as JSON null, which keeps it apart from a stored empty
    // value.
    EXPECT_EQ(get_value("never.v1"), R"({"value":null})");
    auto put = call("PUT", "/api/store?key=zelvoraLabActiveTab.v1", "camera");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->result_int(), 200);
    EXPECT_EQ(put->body(), R"({"ok":true})");
    EXPECT_EQ((*put)[boost::beast::http::field::content_type], "application/json; charset=utf-8");
    EXPECT_EQ(get_value("zelvoraLabActiveTab.v1"), R"({"value":"camera"})");
    // Masking with perms::all drops the set-id and sticky bits, so the comparison covers owner,
    // group and others and expects mode 0600.
    EXPECT_EQ(fs::status(store() / "zelvoraLabActiveTab.v1").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_EQ(call("PUT", "/api/store?key=empty.v1", "")->result_int(), 200);
    EXPECT_TRUE(fs::exists(store() / "empty.v1"));
    EXPECT_EQ(get_value("empty.v1"), R"({"value":""})");

    // The bytes are accepted on writing. The reading side turns them into null, because a JSON
    // string cannot carry invalid UTF-8.
    ASSERT_EQ(call("PUT", "/api/store?key=bin.v1", std::string("\xff\xfe", 2))->result_int(), 200);
    EXPECT_EQ(get_value("bin.v1"), R"({"value":null})") << "not UTF-8 reads as absent";

    // The value holds quotes and a backslash, which the reply must escape, so the body is parsed
    // instead of compared as text.
    ASSERT_EQ(call("PUT", "/api/store?key=quote.v1", "{\"a\":\"\\n\"}")->result_int(), 200);
    EXPECT_EQ(nlohmann::json::parse(get_value("quote.v1"))["value"], "{\"a\":\"\\n\"}");

    for (std::string bad : std::vector<std::string>{
             "/api/store", "/api/store?key=", "/api/store?key=a%2Fb", "/api/store?key=.",
             "/api/store?key=..", "/api/store?key=" + std::string(129, 'k')}) {
        for (std::string method : {"GET", "PUT"}) {
            auto r = call(method, bad, "x");
            ASSERT_TRUE(r) << bad;
            EXPECT_EQ(r->result_int(), 400) << method << " " << bad;
            EXPECT_EQ(r->body(), "missing or invalid ?key= param");
        }
    }
    EXPECT_FALSE(fs::exists(home() / ".zelvora-lab" / "a")) << "nothing escapes the store folder";
}

TEST_F(StoreEndpoints, StoreTempFilesNeverTouchAnotherKey) {
    // The order matters: "a.tmp" is stored first, so a write of "a" that used that name for its
    // temporary file would destroy it.
    ASSERT_EQ(call("PUT", "/api/store?key=a.tmp", "other key")->result_int(), 200);
    ASSERT_EQ(call("PUT", "/api/store?key=a", "value of a")->result_int(), 200);
    EXPECT_EQ(get_value("a.tmp"), R"({"value":"other key"})");
    EXPECT_EQ(get_value("a"), R"({"value":"value of a"})");
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(store()))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a", "a.tmp"})) << "no temporary file stays behind";
}

TEST_F(StoreEndpoints, ConcurrentWritesOfOneKeyNeverMix) {
    constexpr int k_writers = 16;
    std::vector<std::string> values;
    // Writer 0 sends 200000 times 'a' and writer 15 sends 'p', so a mixture of two writes shows up
    // as a second letter.
    for (int i = 0; i < k_writers; ++i)
        values.push_back(std::string(200000, static_cast<char>('a' + i)));
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes its own
    // element, so no lock is needed.
    std::vector<int> statuses(k_writers, 0);
    for (int i = 0; i < k_writers; ++i) {
        // The index is captured by value, since the loop goes on changing i while the threads run.
        threads.emplace_back([&, i] {
            auto r =
                fetch(port(), request_text("PUT", "/api/store?key=race.v1", auth(), values[i]));
            statuses[i] = r ? r->result_int() : -1;
        });
    }
    for (auto& t : threads)
        t.join();
    for (int s : statuses)
        EXPECT_EQ(s, 200);
    auto got = nlohmann::json::parse(get_value("race.v1"))["value"].get<std::string>();
    // The length is checked first because a cut-off or empty value would still pass the one-letter
    // check below.
    ASSERT_EQ(got.size(), 200000u);
    EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos) << "one writer's value, whole";
}

TEST_F(StoreEndpoints, StoreWithoutHome) {
    ScopedEnv no_home("HOME", std::nullopt);
    // Without a home directory a read answers null as for an unwritten key, while a write reports
    // the failure.
    EXPECT_EQ(get_value("k"), R"({"value":null})");
    auto r = call("PUT", "/api/store?key=k", "v");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 500);
    EXPECT_EQ(r->body(), "could not resolve user home directory");
}

TEST_F(StoreEndpoints, StoreFolderThatCannotBeCreated) {
    write_file(home() / ".zelvora-lab" / "store", "a file where the folder should be");
    auto r = call("PUT", "/api/store?key=k", "v");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 500);
    // Searching backwards from position 0 makes this a test of the beginning, leaving the system's
    // reason after the colon open.
    EXPECT_EQ(r->body().rfind("could not create store dir: ", 0), 0u) << r->body();
}
