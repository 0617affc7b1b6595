// The API token, the data folder location and the constant-time comparison.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "api/token.hpp"
#include "support/temp_env.hpp"

using namespace zelvora_lab::api;
using zl_test::ScopedEnv;

// Checks the API token, its comparison function, the data folder path and the removal of the
// discovery file. The first test asks for the token from many threads and requires the answer a
// later call gives. The folder and deletion tests steer the code through HOME, which belongs to
// the whole process, so they set it inside scopes and start no threads of their own.
TEST(Token, SixtyFourLowercaseHexMadeOnceUnderConcurrency) {
    std::vector<std::string> seen(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot, and the vector is never resized, so the results
        // need no lock; they are read after the joins.
        threads.emplace_back([&seen, i] { seen[i] = token::token().value(); });
    }
    for (auto& t : threads)
        t.join();
    const std::string first = token::token().value();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    for (const auto& s : seen)
        EXPECT_EQ(s, first);
    // 32 random bytes: a run of one digit this long would mean the draw did not happen.
    EXPECT_EQ(std::set<char>(first.begin(), first.end()).size() > 4, true) << first;
}

TEST(Token, ConstantTimeEqualIsByteExact) {
    EXPECT_TRUE(token::constant_time_equal("abc", "abc"));
    EXPECT_TRUE(token::constant_time_equal("", ""));
    EXPECT_FALSE(token::constant_time_equal("abc", "abd"));
    EXPECT_FALSE(token::constant_time_equal("abc", "ABC"));
    EXPECT_FALSE(token::constant_time_equal("abc", "abcd"));
    // The length of 3 keeps the zero byte and what follows it. Without it the view would end after
    // "a", and the case would test unequal lengths instead of one differing byte.
    EXPECT_FALSE(token::constant_time_equal(std::string_view("a\0c", 3), "abc"));
}

TEST(DataFolder, FollowsHomeAndRefusesUnusableValues) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> expected;
    } cases[] = {
        {"/home/u", "/home/u/.zelvora-lab"},
        {"/home/u/", "/home/u/.zelvora-lab"},
        {"relative", "relative/.zelvora-lab"},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"/home/\xFF", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv env("HOME", c.home);
        auto dir = token::zelvora_dir();
        // This must stop the test on a mismatch: the dereference of c.expected below relies on
        // both optionals being filled together.
        ASSERT_EQ(dir.has_value(), c.expected.has_value()) << c.home.value_or("<unset>");
        if (dir) {
            EXPECT_EQ(dir->string(), *c.expected);
        }
    }
}

TEST(DataFolder, DeletingWithoutHomeOrFileDoesNothing) {
    {
        ScopedEnv env("HOME", std::nullopt);
        token::delete_discovery_file();
    }
    zl_test::TempDir dir;
    ScopedEnv env("HOME", dir.path().string());
    token::delete_discovery_file();
    // The file now exists but its text does not parse, and the deletion has to leave it there.
    zl_test::write_file(dir.path() / ".zelvora-lab" / "api-port.json", "not json");
    token::delete_discovery_file();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".zelvora-lab" / "api-port.json"));
}
