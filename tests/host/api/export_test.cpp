// The still-export routes over the real gateway and loopback sockets: the queued agent command,
// the file-name rule, the recorded numbers, the report mirror, and same-name uploads racing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "api/export.hpp"
#include "api/state.hpp"
#include "support/page_endpoints.hpp"

using namespace zl_test;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class ExportRoutes : public PageEndpoints {
protected:
    // The base set-up runs first, then the routes are added. The report and the command queue live
    // in the process, so both are cleared to keep one test's results out of the next.
    void SetUp() override {
        PageEndpoints::SetUp();
        zelvora_lab::api::export_::register_routes();
        zelvora_lab::api::export_::reset_for_tests();
        zelvora_lab::api::state::reset_for_tests();
    }
    fs::path folder() const { return home() / ".zelvora-lab" / "qa"; }
    // The query is appended as it stands: callers include the "?" and do their own
    // percent-encoding.
    std::optional<HttpReply> put(std::string_view query, std::string_view body) {
        return call("PUT", "/api/export/png/file" + std::string(query), body);
    }
    // The iterator throws when the folder is missing, so call this only once an upload or the test
    // has made it. A set makes comparisons independent of directory order.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(folder()))
            names.insert(e.path().filename().string());
        return names;
    }
};

} // namespace

// One leading plus is allowed and the whole text must be digits that fit 64 bits; otherwise the
// fallback is used. An explicit "0" is a value, so it gives 0 and not 72, while
// 18446744073709551616 overflows and gives the fallback 7.
TEST(ExportQueryNumbers, ParseOrFallBack) {
    using zelvora_lab::api::export_::parse_query_number;
    struct Case {
        std::optional<std::string_view> text;
        std::uint64_t fallback, want;
    } cases[] = {
        {std::nullopt, 72, 72},
        {"", 72, 72},
        {"abc", 72, 72},
        {"0", 72, 0},
        {"+640", 0, 640},
        {"++640", 0, 0},
        {"-5", 0, 0},
        {"+", 0, 0},
        {"12a", 0, 0},
        {"18446744073709551615", 0, 18446744073709551615ull},
        {"18446744073709551616", 7, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_query_number(c.text, c.fallback), c.want) << c.text.value_or("<none>");
}

TEST_F(ExportRoutes, PostQueuesTheAgentCommand) {
    struct Case {
        const char* body;
        const char* opts;
    } cases[] = {{"", "{}"}, {"5", "5"}, {R"({"w":640,"label":"a"})", R"({"label":"a","w":640})"}};
    // Draining empties the queue, so each round sees just its own command. An empty body becomes
    // {}, a bare 5 passes through, and objects are parsed and written again with sorted keys,
    // which puts "label" before "w".
    for (const auto& c : cases) {
        auto r = call("POST", "/api/export/png", c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result_int(), 202);
        EXPECT_EQ(r->body(), R"({"status":"queued","kind":"export.png"})");
        EXPECT_EQ((*r)[boost::beast::http::field::content_type], "application/json; charset=utf-8");
        EXPECT_EQ(zelvora_lab::api::state::drain_text(),
                  std::string(R"([{"kind":"export.png","opts":)") + c.opts + "}]");
    }
    auto bad = call("POST", "/api/export/png", "{bad");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->result_int(), 400);
    EXPECT_TRUE(bad->body().starts_with("invalid JSON: ")) << bad->body();
    // A body that doesn't parse is refused before anything is queued.
    EXPECT_EQ(zelvora_lab::api::state::queued(), 0u);
}

TEST_F(ExportRoutes, PutWritesTheFileAndTheReport) {
    auto before = call("GET", "/api/export/png");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->result_int(), 200);
    EXPECT_EQ(before->body(), "null");

    // The explicit length 8 plus 1226 zero bytes makes 1234. The zeros show that the body is
    // handled by length and not cut at the first NUL.
    const std::string body = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1226, '\0');
    ASSERT_EQ(body.size(), 1234u);
    // Taken before the upload, so the report's time can't be earlier.
    const auto start = zelvora_lab::api::export_::now_ms();
    // A raw "+" in a query is a blank; the leading plus sign arrives as %2B.
    auto r = put("?name=frame.png&w=%2B640&h=480&ppi=abc", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 200) << r->body();
    EXPECT_EQ(r->body(), (folder() / "frame.png").string());
    EXPECT_TRUE(r->body().ends_with("/.zelvora-lab/qa/frame.png"));
    EXPECT_EQ(read_file(folder() / "frame.png"), body);

    auto got = call("GET", "/api/export/png");
    ASSERT_TRUE(got);
    // The time can't be predicted, so it is copied from the reply into the expected object.
    // Comparing the dumped text then also rules out extra members. "%2B640" arrives as +640 and is
    // recorded as 640, and "abc" falls back to ppi 72.
    auto report = json::parse(got->body());
    EXPECT_EQ(got->body(), json({{"at", report["at"]},
                                 {"bytes", 1234},
                                 {"h", 480},
                                 {"path", r->body()},
                                 {"ppi", 72},
                                 {"w", 640}})
                               .dump());
    EXPECT_GE(report["at"].get<std::uint64_t>(), start);

    // An explicit ppi=0 is kept, while the missing w and the negative h both fall back to 0. The 6
    // bytes are the length of "second".
    ASSERT_EQ(put("?name=frame.png&ppi=0&h=-3", "second")->result_int(), 200);
    EXPECT_EQ(read_file(folder() / "frame.png"), "second") << "a second upload replaces the file";
    report = json::parse(call("GET", "/api/export/png")->body());
    EXPECT_EQ(report["ppi"], 0);
    EXPECT_EQ(report["w"], 0);
    EXPECT_EQ(report["h"], 0);
    EXPECT_EQ(report["bytes"], 6);
    EXPECT_EQ(listing(), (std::set<std::string>{"frame.png"})) << "no temporary file stays";
}

TEST_F(ExportRoutes, RefusesMissingAndUnsafeNamesAndKeepsTheReport) {
    ASSERT_EQ(put("?name=keep.png", "k")->result_int(), 200);
    // The kept text includes the upload time, so a later match shows that the report wasn't
    // rewritten even with equal numbers.
    const std::string kept = call("GET", "/api/export/png")->body();
    const std::string bad_char =
        "unsafe filename: filename contains disallowed character (allowed: A-Z a-z 0-9 . _ -)";
    // The last name has 43 + 86 = 129 characters, one over the limit, and also holds disallowed
    // ones; the expected reply shows that length is checked first. "%2F" is decoded before the
    // check, so it counts as a slash.
    struct Case {
        std::string query;
        std::string reply;
    } cases[] = {
        {"", "missing ?name= query param"},
        {"?w=5", "missing ?name= query param"},
        {"?name=a..b", "unsafe filename: filename contains '..'"},
        {"?name=.hidden.png",
         "unsafe filename: filename starts with '.' (hidden files disallowed)"},
        {"?name=x%2Fy.png", bad_char},
        {"?name=" + std::string(43, 'a') + std::string(86, '!'),
         "unsafe filename: filename too long (>128 chars)"},
    };
    for (const auto& c : cases) {
        auto r = put(c.query, "body");
        ASSERT_TRUE(r) << c.query;
        EXPECT_EQ(r->result_int(), 400) << c.query;
        EXPECT_EQ(r->body(), c.reply) << c.query;
    }
    EXPECT_EQ(call("GET", "/api/export/png")->body(), kept) << "a failed upload leaves the report";
    EXPECT_EQ(listing(), (std::set<std::string>{"keep.png"}));
}

TEST_F(ExportRoutes, HomeFolderAndWriteFailures) {
    {
        // The inner scope limits the missing HOME to this one upload.
        ScopedEnv no_home("HOME", std::nullopt);
        auto r = put("?name=a.png", "x");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result_int(), 500);
        EXPECT_EQ(r->body(), "could not resolve user home directory");
    }
    fs::create_directories(folder().parent_path());
    // A plain file at this path makes creating the folder fail. It is removed afterwards so that
    // the next case can create the real one.
    write_file(folder(), "a file where the folder belongs");
    auto r = put("?name=a.png", "x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 500);
    EXPECT_TRUE(r->body().starts_with("could not create qa dir: ")) << r->body();
    fs::remove(folder());

    // A file can't replace a directory, and this one isn't even empty, so the write must fail and
    // clean up after itself.
    fs::create_directories(folder() / "busy.png" / "inner");
    r = put("?name=busy.png", std::string(100000, 'x'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 500);
    EXPECT_TRUE(r->body().starts_with("write " + (folder() / "busy.png").string() + ": "))
        << r->body();
    EXPECT_EQ(listing(), (std::set<std::string>{"busy.png"})) << "no partial file stays";
    // No upload in this test succeeded, so there is still no report.
    EXPECT_EQ(call("GET", "/api/export/png")->body(), "null");
}

TEST_F(ExportRoutes, APlantedLinkIsReplacedNotFollowed) {
    fs::create_directories(folder());
    const fs::path outside = home() / "outside.txt";
    write_file(outside, "untouched");
    // Writing through the link would change the outside file. The upload must replace the
    // directory entry itself, leaving a regular file under the link's name.
    fs::create_symlink(outside, folder() / "link.png");
    ASSERT_EQ(put("?name=link.png", "png bytes")->result_int(), 200);
    EXPECT_EQ(read_file(outside), "untouched");
    EXPECT_FALSE(fs::is_symlink(folder() / "link.png"));
    EXPECT_EQ(read_file(folder() / "link.png"), "png bytes");
}

TEST_F(ExportRoutes, ConcurrentSameNameUploadsLeaveOneWholeBody) {
    constexpr int k_writers = 20;
    std::vector<std::string> bodies;
    for (int i = 0; i < k_writers; ++i)
        bodies.push_back(std::string(200000 + i * 977, static_cast<char>('a' + i)));
    std::vector<int> statuses(k_writers, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < k_writers; ++i) {
        threads.emplace_back([&, i] {
            auto r = put("?name=race.png", bodies[i]);
            // Each thread writes only its own slot; -1 marks a request that got no reply, so it
            // fails the check for 200 below.
            statuses[i] = r ? r->result_int() : -1;
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < k_writers; ++i)
        EXPECT_EQ(statuses[i], 200) << i;
    const std::string result = read_file(folder() / "race.png");
    // Which upload wins isn't fixed, so any one body is accepted as long as it is complete.
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), result), bodies.end())
        << "the file is one upload whole, " << result.size() << " bytes";
    EXPECT_EQ(listing(), (std::set<std::string>{"race.png"}));
    auto report = json::parse(call("GET", "/api/export/png")->body());
    EXPECT_TRUE(report.is_object());
}
