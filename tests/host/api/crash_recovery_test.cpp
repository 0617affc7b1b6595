// The crash-recovery routes over real loopback sockets and the exit-time removal that closes
// the file for writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "api/crash_recovery.hpp"
#include "support/http_client.hpp"
#include "support/server_fixture.hpp"

using namespace zl_test;
namespace cr = zelvora_lab::api::crash_recovery;
namespace fs = std::filesystem;

namespace {

// Checks one small file, kept under the test's HOME, through PUT, GET and DELETE and through the
// removal done at exit. That removal also closes the file for writing, and the closed state
// belongs to the process and not to a server, so the fixture reopens it around each test. The
// simple tests settle what is stored and which failures are reported; the last two send writes
// from many threads, where the order is open and only the final state of the disk can be checked.
constexpr const char* k_route = "/api/state/crash-recovery";

class CrashRecovery : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        cr::register_routes();
        cr::reopen_for_tests();
    }
    void TearDown() override {
        // Reopens here as well, so that a test which ran the exit removal does not leave later
        // PUTs in the same process answering 503.
        cr::reopen_for_tests();
        ServerTest::TearDown();
    }
    fs::path file() const { return home() / ".zelvora-lab" / "state" / "last-known-good.json"; }
    std::optional<HttpReply> call(std::string_view method, std::string_view body = "") {
        return fetch(port(), request_text(method, k_route, auth(), body));
    }
    // Every name in the state folder but the recovery file itself.
    std::vector<std::string> strays() const {
        std::vector<std::string> out;
        // With an error code, a missing folder yields an empty list instead of an exception.
        std::error_code ec;
        for (auto& e : fs::directory_iterator(file().parent_path(), ec))
            if (e.path().filename() != "last-known-good.json")
                out.push_back(e.path().filename());
        return out;
    }
};

void expect_reply(const std::optional<HttpReply>& r, int status, std::string_view body,
                  std::string_view type = "application/json; charset=utf-8") {
    // Ends only this helper, before the empty reply is read; the calling test goes on.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), status);
    EXPECT_EQ(r->body(), body);
    EXPECT_EQ((*r)[boost::beast::http::field::content_type], type);
}

constexpr const char* k_text = "text/plain; charset=utf-8";

} // namespace

TEST_F(CrashRecovery, PutStoresTheBodyAsSentGetReturnsItDeleteConsumesIt) {
    expect_reply(call("GET"), 200, "null");
    // The uneven spaces and unsorted keys would be lost if the body were parsed and written out
    // again, so equality here means that the bytes themselves were kept.
    const std::string scene = R"({"v":10, "type":"rose",  "seed":7})";
    expect_reply(call("PUT", scene), 200, R"({"ok":true})");
    EXPECT_EQ(read_file(file()), scene);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file-type bits and leaves the permissions: only the owner may read or
    // write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(strays().empty());
    auto got = call("GET");
    expect_reply(got, 200, scene);
    EXPECT_EQ((*got)[boost::beast::http::field::cache_control].find("no-store") !=
                  std::string::npos,
              true);
    expect_reply(call("DELETE"), 200, R"({"ok":true})");
    EXPECT_FALSE(fs::exists(file()));
    // Deleting a file that is already gone counts as success, so a client can repeat the call.
    expect_reply(call("DELETE"), 200, R"({"ok":true})");
    expect_reply(call("GET"), 200, "null");
}

TEST_F(CrashRecovery, BodyAndFileCases) {
    // Any JSON value passes; what is not JSON is refused and leaves the file alone.
    expect_reply(call("PUT", "42"), 200, R"({"ok":true})");
    expect_reply(call("GET"), 200, "42");
    // The last case starts with a complete object, so the check has to cover the whole body and
    // not stop at the first value.
    for (std::string_view bad : {"", "{", "x", "{\"a\":1} trailing"})
        expect_reply(call("PUT", bad), 400, "body is not valid JSON", k_text);
    EXPECT_EQ(read_file(file()), "42");
    // A file that is not JSON, or not a file, reads as null.
    write_file(file(), "not json");
    expect_reply(call("GET"), 200, "null");
    fs::remove(file());
    // The inner folder keeps the directory from being empty. A rename cannot replace it and a
    // remove cannot take it away, so both PUT and DELETE have to report a failure.
    fs::create_directories(file() / "inner");
    expect_reply(call("GET"), 200, "null");
    auto r = call("PUT", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 500);
    EXPECT_EQ(r->body().rfind("rename: ", 0), 0u) << r->body();
    EXPECT_TRUE(strays().empty()) << "a failed write leaves no sibling";
    r = call("DELETE");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 500);
    EXPECT_EQ(r->body().rfind("remove: ", 0), 0u) << r->body();
}

TEST_F(CrashRecovery, StateFolderThatCannotBeCreated) {
    // Clears whatever is at that path first, so that a plain file can take the folder's name.
    fs::remove_all(home() / ".zelvora-lab" / "state");
    write_file(home() / ".zelvora-lab" / "state", "a file in the way");
    auto r = call("PUT", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 500);
    EXPECT_EQ(r->body().rfind("could not create state dir: ", 0), 0u) << r->body();
}

TEST_F(CrashRecovery, WithoutHome) {
    // Taken while HOME is still in place. The requests below are built by hand with this saved
    // line, because call() would ask for it again after HOME has changed.
    std::string token_line = auth();
    for (std::optional<std::string> home :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv env("HOME", home);
        EXPECT_FALSE(cr::state_dir());
        EXPECT_FALSE(cr::recovery_path());
        expect_reply(fetch(port(), request_text("PUT", k_route, token_line, "{}")), 500,
                     "could not resolve user home directory", k_text);
        // Without a home there is nothing to read or remove, so GET answers null and DELETE
        // succeeds; only PUT, which would lose data, fails.
        expect_reply(fetch(port(), request_text("GET", k_route, token_line)), 200, "null");
        expect_reply(fetch(port(), request_text("DELETE", k_route, token_line)), 200,
                     R"({"ok":true})");
        // Must return quietly without a path. In the second round PUT is still expected to answer
        // 500 and not 503, although this removal has already run once.
        cr::delete_recovery_file_sync();
    }
}

TEST_F(CrashRecovery, AWriteAfterTheCleanExitRemovalCannotBringTheFileBack) {
    expect_reply(call("PUT", R"({"seed":1})"), 200, R"({"ok":true})");
    cr::delete_recovery_file_sync();
    EXPECT_FALSE(fs::exists(file()));
    // The refusal is a 503 and not a success without effect, so the client learns that its value
    // was not kept.
    expect_reply(call("PUT", R"({"seed":2})"), 503, "application is closing", k_text);
    EXPECT_FALSE(fs::exists(file()));
    cr::delete_recovery_file_sync(); // twice is fine
}

TEST_F(CrashRecovery, WritesRacingTheCleanExitRemovalNeverOutliveIt) {
    std::vector<std::thread> writers;
    // The replies are ignored because both outcomes are right: a write that came before the
    // removal is deleted by it, and a later one is refused.
    for (int i = 0; i < 20; ++i)
        writers.emplace_back([this, i] { (void)call("PUT", fmt::format(R"({{"seed":{}}})", i)); });
    // Gives some writers time to start, so that the removal is likely to fall among them.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cr::delete_recovery_file_sync();
    // All writers must have finished before the check, or a late one could still create the file
    // after it.
    for (auto& t : writers)
        t.join();
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CrashRecovery, FiftyConcurrentWritesEndWithOneWholeValue) {
    std::set<std::string> sent;
    std::vector<std::string> bodies;
    for (int i = 0; i < 50; ++i) {
        // Values of different lengths, so a mix of two would show.
        bodies.push_back(fmt::format(R"({{"seed":{},"pad":"{}"}})", i,
                                     std::string(1000 + 97 * i, 'a' + i % 26)));
        sent.insert(bodies.back());
    }
    std::vector<std::thread> writers;
    // Sized before the threads start, and each thread writes only its own slot, so no lock is
    // needed. A request without a reply leaves 0, which fails the check for 200.
    std::vector<int> status(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i)
        writers.emplace_back([&, i] {
            auto r = call("PUT", bodies[i]);
            status[i] = r ? r->result_int() : 0;
        });
    for (auto& t : writers)
        t.join();
    for (int s : status)
        EXPECT_EQ(s, 200);
    // Any of the fifty may win. The file must equal one of them in full, so a blend of two bodies
    // or a cut one is not found in the set.
    EXPECT_EQ(sent.count(read_file(file())), 1u);
    EXPECT_TRUE(strays().empty());
}
