// The page server over real loopback sockets: frontend root, discovery file, static files,
// caching headers, byte ranges and the connection layer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "api/discovery.hpp"
#include "api/token.hpp"
#include "server/static_server.hpp"
#include "support/http_client.hpp"
#include "support/server_fixture.hpp"

using namespace zl_test;
namespace ss = zelvora_lab::static_server;
namespace fs = std::filesystem;

namespace {

// Builds test content whose byte i is the low eight bits of i * 7 + i / 251. The added quotient
// keeps the bytes from repeating every 256: byte 0 is 0, while byte 256 is 1792 + 1 = 1793, whose
// low byte is 1. A body read from an offset that is off by 256 therefore differs from what the
// test expects.
std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// True when the three headers each occur exactly once with the fixed values. The counts are needed
// because a lookup by name yields one value, so a header sent twice would pass unnoticed on the
// value check alone.
bool has_no_cache_set(const HttpReply& r) {
    return header_count(r, "Cache-Control") == 1 && header_count(r, "Pragma") == 1 &&
           header_count(r, "Expires") == 1 &&
           r["Cache-Control"] == "no-store, no-cache, must-revalidate, max-age=0" &&
           r["Pragma"] == "no-cache" && r["Expires"] == "0";
}

} // namespace

// Pins the order in which the folders below the resource directory are tried: _up_, the directory
// itself, frontend, dist. Each case drops the winner of the one before, so the next candidate in
// line has to win.
TEST(FrontendRoot, FirstCandidateHoldingIndexWins) {
    TempDir dir;
    const fs::path res = dir.path() / "res";
    struct Case {
        // The entry "." stands for res itself, as res / "." / "index.html" is the page directly in
        // it.
        std::vector<std::string> pages; // folders (below res) that hold index.html
        std::string expected;           // folder below res, "" for res itself
    } cases[] = {
        {{"_up_", "frontend", "dist", "."}, "_up_"},
        {{"frontend", "dist", "."}, ""},
        {{"frontend", "dist"}, "frontend"},
        {{"dist"}, "dist"},
    };
    for (const auto& c : cases) {
        // Starts each case from an empty tree. A page left from the case before would rank higher
        // and win again.
        fs::remove_all(res);
        fs::create_directories(res);
        for (const auto& p : c.pages)
            write_file(res / p / "index.html", "x");
        auto found = ss::find_frontend_root(res, std::nullopt);
        ASSERT_TRUE(found) << found.error();
        // Both sides are resolved before comparing, since res / "" ends in a separator and the
        // temporary folder may itself be reached through a link. The comparison is then about the
        // folder and not about its spelling.
        EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(res / c.expected))
            << "pages in " << ::testing::PrintToString(c.pages);
    }
}

// Covers the fallback: a resource directory without a page does not end the search, which goes on
// through the parents of the executable, here dev, build and then repo. With neither path given,
// the result is an error with a fixed text.
TEST(FrontendRoot, WalksUpFromTheExecutableThenFails) {
    TempDir dir;
    write_file(dir.path() / "repo" / "index.html", "x");
    write_file(dir.path() / "repo" / "build" / "dev" / "zelvora-lab", "bin");
    fs::create_directories(dir.path() / "res" / "frontend"); // no page files in the resources
    auto found = ss::find_frontend_root(dir.path() / "res",
                                        dir.path() / "repo" / "build" / "dev" / "zelvora-lab");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, dir.path() / "repo");

    auto none = ss::find_frontend_root(std::nullopt, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "static_server: could not locate frontend root (no index.html in "
                            "resource_dir or any ancestor of current_exe)");
}

TEST(FrontendRoot, ServesTheRepositoryPageFromTheBuiltExecutable) {
    // No resource directory is passed, so the walk up from the executable alone has to find the
    // page. This needs ZL_BINARY_PATH to lie somewhere below the repository root.
    auto found = ss::find_frontend_root(std::nullopt, fs::path(ZL_BINARY_PATH));
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(fs::exists(*found / "index.html"));
    EXPECT_TRUE(fs::exists(*found / "CMakeLists.txt")); // the repository root, not a build folder
}

using DiscoveryFile = ServerTest;

// Checks the record the fixture's server wrote at start: its exact form, its values and the state
// of the file on disk.
TEST_F(DiscoveryFile, SixSortedKeysCompactModeOwnerOnlyNoLeftover) {
    std::string text = read_file(discovery());
    ASSERT_FALSE(text.empty());
    // Neither a space nor a newline may occur, not even at the end, which is how the compact form
    // is told from an indented one.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    // ordered_json keeps the keys in the order of the file. Plain nlohmann::json sorts them on
    // parsing, and the check for sorted keys below would then pass for any order.
    auto record = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto& [k, v] : record.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"at", "pid", "port", "token", "url", "version"}));
    EXPECT_TRUE(record["at"].is_number_unsigned());
    // The time is in whole seconds since the epoch; 60 seconds of difference allow for a slow run
    // between the start of the server and this line.
    EXPECT_NEAR(record["at"].get<double>(), static_cast<double>(::time(nullptr)), 60);
    // The server runs inside the test process, so its pid is that of the test.
    EXPECT_EQ(record["pid"].get<std::uint64_t>(), static_cast<std::uint64_t>(::getpid()));
    EXPECT_EQ(record["port"].get<int>(), port());
    EXPECT_EQ(record["url"], "http://127.0.0.1:" + std::to_string(port()));
    EXPECT_EQ(record["url"], url());
    EXPECT_EQ(record["version"], "3.3.0");
    EXPECT_EQ(record["token"], zelvora_lab::api::token::token().value());

    struct stat st {};
    ASSERT_EQ(::stat(discovery().c_str(), &st), 0);
    // The mask leaves the nine permission bits: the owner may read and write, group and others get
    // nothing. The record holds the API token, so a wider mode would show the token to other
    // users.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(discovery().string() + ".tmp"));
}

// Two instances in one process share a pid, so the port tells which of them wrote the record last.
// The later start takes over the file, and the first goes on serving on its own port.
TEST_F(DiscoveryFile, SecondInstanceReplacesTheRecordAndOnlyItsOwnerDeletesIt) {
    auto second = ss::start(root(), std::nullopt);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->port, port());
    auto record = nlohmann::json::parse(read_file(discovery()));
    EXPECT_EQ(record["port"].get<int>(), second->port);
    // Both instances still serve.
    for (auto p : {port(), second->port}) {
        auto r = fetch(p, request_text("GET", "/"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result_int(), 200);
    }

    // A record of another process stays; our own goes; a missing file is no error.
    record["pid"] = static_cast<std::uint64_t>(::getpid()) + 1;
    write_file(discovery(), record.dump());
    ss::delete_discovery_file();
    EXPECT_TRUE(fs::exists(discovery()));
    record["pid"] = static_cast<std::uint64_t>(::getpid());
    write_file(discovery(), record.dump());
    ss::delete_discovery_file();
    EXPECT_FALSE(fs::exists(discovery()));
    // The file is already gone at this point; the second call has to return quietly and leave
    // things as they are.
    ss::delete_discovery_file();
    EXPECT_FALSE(fs::exists(discovery()));
}

TEST_F(DiscoveryFile, ARunningServerPublishesItsRecordAgainWhenItIsGoneOrNamesTheDead) {
    // Produces a pid that belongs to no running process: the child ends at once and is then
    // reaped. It leaves through _exit, which skips the exit handlers and stream flushing copied
    // from the parent.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // Reaping is needed before the pid is used. Until then the child is a zombie that still holds
    // its pid, and a probe of that pid would find a process.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // Tells whether the file holds this server's record. Parsing with exceptions turned off gives
    // a discarded value for damaged text, which is no object, so a bad file counts as not ours and
    // does not end the test.
    auto ours = [&] {
        auto record = nlohmann::json::parse(read_file(discovery()), nullptr, false);
        return record.is_object() && record["pid"] == static_cast<std::uint64_t>(::getpid()) &&
               record["port"] == port();
    };
    // Polls until the file exists and is ours, or until the limit has passed. No request is sent
    // meanwhile, so the server has to put the record back of its own accord.
    auto back_within = [&](std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!(fs::exists(discovery()) && ours())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    };
    // Another instance closed and took the file with it.
    fs::remove(discovery());
    EXPECT_TRUE(back_within(std::chrono::milliseconds(2500)));
    // Another instance crashed and left a record naming it.
    auto record = nlohmann::json::parse(read_file(discovery()));
    // The record was just read back from the republished file, so it still has its full set of
    // keys. Replacing the pid and the port turns it into one left by a process that has ended.
    record["pid"] = child;
    record["port"] = 1;
    write_file(discovery(), record.dump());
    EXPECT_TRUE(back_within(std::chrono::milliseconds(2500)));
}

// Which records the running server writes again: only a missing, damaged or dead one. A record
// that merely cannot be opened now (the process is out of descriptors) is left alone.
TEST_F(DiscoveryFile, OnlyAMissingDamagedOrDeadRecordNeedsPublishing) {
    // As in the test above, a child that has ended and been reaped supplies a pid without a
    // process.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    auto record = nlohmann::json::parse(read_file(discovery()));
    // Copies the live record and changes the pid alone, so the cases built from it differ in
    // nothing but the process they name.
    auto with_pid = [&](std::int64_t pid) {
        auto r = record;
        r["pid"] = pid;
        return r.dump();
    };
    // A file apart from the published one. The fixture's server repairs its own discovery file
    // while it runs and could otherwise change a case before it is checked.
    const fs::path file = home() / "record.json";
    struct Case {
        std::optional<std::string> text; // none: no file
        bool needs;
    } cases[] = {
        {std::nullopt, true},          {"{broken", true},    {with_pid(child), true},
        {with_pid(::getpid()), false}, {with_pid(1), false}, // a live other instance owns the file
    };
    for (const auto& c : cases) {
        // Clears the file of the case before, so that a case without text really finds none.
        fs::remove(file);
        if (c.text)
            write_file(file, *c.text);
        EXPECT_EQ(zelvora_lab::api::token::discovery_needs_publishing(file), c.needs)
            << c.text.value_or("(none)");
    }

    // This record names the dead process, and the table above shows that such a record needs
    // publishing when it can be read. An answer of false below can therefore come only from the
    // failed open.
    write_file(file, with_pid(child));
    struct rlimit lim {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    struct rlimit tight = lim;
    // Lowers just the soft limit. The hard limit stays as it was, which is what allows the soft
    // one to be raised again afterwards.
    tight.rlim_cur = 64;
    std::vector<int> held;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Duplicates descriptor 0 until the call fails, which fills the free slots below the limit.
    // The limit counts for the whole process, so the fixture's server is short of descriptors
    // during this time too.
    for (int fd; (fd = ::dup(0)) >= 0;)
        held.push_back(fd);
    // Saved at once, because the calls that follow may overwrite errno.
    const int err = errno;
    // The answer is only stored here and checked further down. A failing assertion at this point
    // would leave the test with the descriptors held and the limit still lowered.
    const bool needs = zelvora_lab::api::token::discovery_needs_publishing(file);
    for (int fd : held)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    // Confirms that the loop ended because the descriptors ran out. With another error, such as a
    // closed descriptor 0, the stored answer would prove nothing.
    ASSERT_EQ(err, EMFILE);
    EXPECT_FALSE(needs) << "a record that cannot be opened is not rewritten";
}

// A link planted under the temporary name points at another file. Opening that name for plain
// writing would follow the link and overwrite the victim, so the start has to get rid of the link
// itself.
TEST_F(DiscoveryFile, StaleTemporaryLinkIsReplacedNotFollowed) {
    fs::path victim = home() / "victim.txt";
    write_file(victim, "keep me");
    fs::path tmp = discovery().string() + ".tmp";
    fs::remove(discovery());
    fs::create_symlink(victim, tmp);
    auto again = ss::start(root(), std::nullopt);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(victim), "keep me");
    // symlink_status looks at the link and not at its target. A plain exists would follow a
    // leftover link and report on victim.txt.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    // The new port in the record shows that publishing succeeded in spite of the link, and was not
    // merely skipped.
    EXPECT_EQ(nlohmann::json::parse(read_file(discovery()))["port"].get<int>(), again->port);
}

// Without a usable HOME there is no place for the discovery file. That costs one warning, but the
// server still has to start and serve pages, both with HOME missing and with HOME empty.
TEST(DiscoveryFileHome, NoOrEmptyHomeStartsAndServesWithOneWarning) {
    auto& log = LogCapture::instance();
    TempDir dir;
    write_file(dir.path() / "index.html", "page");
    for (std::optional<std::string> home :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv env("HOME", home);
        // Set before the start, so that the lines read below belong to this round. Otherwise the
        // warning of the first round would be counted again in the second.
        log.mark();
        auto started = ss::start(dir.path(), std::nullopt);
        ASSERT_TRUE(started) << started.error();
        auto r = fetch(started->port, request_text("GET", "/index.html"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body(), "page");
        // Where no log can be captured, the round ends with the serving check alone.
        if (!log.available())
            continue;
        int warnings = 0;
        for (const auto& line : log.lines()) {
            // Lines that are not JSON come back as discarded values and are passed over by the
            // is_object test.
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j["level"] == "warn") {
                ++warnings;
                // Checked for each warning found, so a warning about something else fails here as
                // well as in the count.
                EXPECT_EQ(j["msg"], "api token: no HOME; cannot write api-port.json");
                EXPECT_EQ(j["fields"]["log.target"], "zelvora_lab::api::token");
            }
        }
        EXPECT_EQ(warnings, 1);
    }
    // An empty HOME must not turn into a relative or otherwise wrong place for the data folder,
    // here one inside the page root.
    EXPECT_FALSE(fs::exists(dir.path() / ".zelvora-lab"));
}

using StaticFiles = ServerTest;

// Lays out a page root and asks for its files by name, by query and by folder. It pins the type
// sent for each extension, the replies for misses and refused methods, and the headers they have
// in common.
TEST_F(StaticFiles, ContentTypesQueriesFoldersAndMisses) {
    write_file(root() / "scripts" / "main.js", "export {};");
    write_file(root() / "scripts" / "vendor" / "earcut.mjs", "export {};");
    write_file(root() / "styles" / "app.css", "a{}");
    write_file(root() / "docs" / "legal" / "eula.md", "# x");
    write_file(root() / "data.json", "{}");
    // The extension is in capitals on purpose: the type lookup has to ignore case and still give
    // audio/ogg.
    write_file(root() / "vendor" / "audio" / "clip.OGG", "OggS");
    write_file(root() / "img.png", "png");
    write_file(root() / "logo.svg", "<svg/>");
    write_file(root() / "vendor" / "katex" / "fonts" / "a.woff2", "wOF2");
    write_file(root() / "blob.bin2", "?");
    write_file(root() / "noext", "?");
    write_file(root() / "sub" / "index.html", "sub page");
    write_file(root() / "api", "a file named api");
    // Some rows pin an order or a boundary. DELETE on a missing path gives 405, so the method is
    // judged before the file is looked up. /API/state gives 404 because the /api/ prefix is
    // matched with its case and the path then counts as a page path. An absolute target is reduced
    // to its path.
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* type; // nullptr: not checked
    } cases[] = {
        {"GET", "/", 200, "text/html"},
        {"GET", "/index.html?v=3.3.0", 200, "text/html"},
        {"GET", "/scripts/main.js?v=3.3.0", 200, "text/javascript"},
        {"GET", "/scripts/vendor/earcut.mjs", 200, "application/javascript"},
        {"GET", "/styles/app.css", 200, "text/css"},
        {"GET", "/docs/legal/eula.md", 200, "text/markdown"},
        {"GET", "/data.json", 200, "application/json"},
        {"GET", "/vendor/audio/clip.OGG", 200, "audio/ogg"},
        {"GET", "/img.png", 200, "image/png"},
        {"GET", "/logo.svg", 200, "image/svg+xml"},
        {"GET", "/vendor/katex/fonts/a.woff2", 200, "font/woff2"},
        {"GET", "/blob.bin2", 200, "application/octet-stream"},
        {"GET", "/noext", 200, "application/octet-stream"},
        {"GET", "/sub/", 200, "text/html"},
        {"GET", "/sub", 200, "text/html"},
        {"GET", "/api", 200, "application/octet-stream"}, // not under "/api/": a page file
        {"GET", "/API/state", 404, nullptr},
        {"GET", "/missing.js", 404, nullptr},
        {"GET", "http://127.0.0.1/img.png", 200, "image/png"},
        {"POST", "/index.html", 405, nullptr},
        {"PUT", "/", 405, nullptr},
        {"DELETE", "/nothing", 405, nullptr},
    };
    for (const auto& c : cases) {
        auto r = fetch(port(), request_text(c.method, c.target));
        ASSERT_TRUE(r) << c.method << " " << c.target;
        EXPECT_EQ(r->result_int(), c.status) << c.method << " " << c.target;
        if (c.type) {
            EXPECT_EQ((*r)["Content-Type"], c.type) << c.target;
        }
        if (c.status == 405) {
            EXPECT_EQ((*r)["Allow"], "GET,HEAD") << c.target;
        }
        // Required for the error replies as well, so that a browser does not keep a 404 for a file
        // that appears later.
        EXPECT_TRUE(has_no_cache_set(*r)) << c.target;
        EXPECT_EQ(header_count(*r, "Date"), 1u) << c.target;
    }
    // The folder without a final slash is answered directly with its index page; the 200 in the
    // table shows that there is no redirect.
    auto sub = fetch(port(), request_text("GET", "/sub"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->body(), "sub page");
}

// Page paths follow the /api gate's Host rule: a name rebound to the loopback address reads
// nothing, while the loopback names, and a request without Host (HTTP/1.0), are served. An
// HTTP/1.1 request without Host, or any request with two, is malformed, on every path.
TEST_F(StaticFiles, PagePathsAnswerOnlyLoopbackHosts) {
    const std::string p = std::to_string(port());
    // A valid token goes with the /api rows, so their 400 comes from the Host lines and not from a
    // missing authorization.
    const std::string token = "Authorization: Bearer " + this->token() + "\r\n";
    // The requests are written out in full because the Host lines are what varies. The rows show
    // that a loopback prefix is not enough ([::1]evil.test, 127.0.0.1.evil.test), that an empty
    // port or a bare ::1 is refused, and that a foreign host in an absolute target counts even
    // when Host is 127.0.0.1.
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {"GET /index.html HTTP/1.1\r\n\r\n", 400},
        {"GET /api/state HTTP/1.1\r\n" + token + "\r\n", 400},
        {"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.test\r\n\r\n", 400},
        {"GET /index.html HTTP/1.0\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n\r\n", 400},
        {"GET /api/state HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n" + token + "\r\n", 400},
        {"GET /index.html HTTP/1.1\r\nHost: [::1]evil.test\r\n\r\n", 403},
        {"GET /index.html HTTP/1.1\r\nHost: [::1].evil.test\r\n\r\n", 403},
        {"GET /index.html HTTP/1.1\r\nHost: [::1]:\r\n\r\n", 403},
        {"GET /index.html HTTP/1.1\r\nHost: ::1:" + p + "\r\n\r\n", 403},
        {"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 200},
        {"GET /index.html HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", 200},
        {"GET /index.html HTTP/1.1\r\nHost: [::1]:" + p + "\r\n\r\n", 200},
        {"GET /index.html HTTP/1.0\r\n\r\n", 200},
        {"GET /index.html HTTP/1.1\r\nHost: evil.test:" + p + "\r\n\r\n", 403},
        {"GET / HTTP/1.1\r\nHost: evil.test\r\n\r\n", 403},
        {"GET /missing.js HTTP/1.1\r\nHost: 127.0.0.1.evil.test:" + p + "\r\n\r\n", 403},
        {"POST /index.html HTTP/1.1\r\nHost: evil.test:" + p + "\r\nContent-Length: 0\r\n\r\n",
         403},
        {"GET /index.html HTTP/1.1\r\nHost:\r\n\r\n", 403},
        {"GET http://evil.test:" + p + "/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
    };
    for (const auto& c : cases) {
        auto r = fetch(port(), c.request);
        ASSERT_TRUE(r) << c.request;
        EXPECT_EQ(r->result_int(), c.status) << c.request;
        EXPECT_TRUE(has_no_cache_set(*r)) << c.request;
        // The 403 rows include a missing file and a POST, which would otherwise give 404 and 405.
        // The host check therefore comes before the method and the lookup.
        if (c.status == 403) {
            EXPECT_EQ(r->body(), "forbidden: cross-origin or non-loopback request") << c.request;
            EXPECT_EQ((*r)["Content-Type"], "text/plain; charset=utf-8");
        }
        if (c.status == 400) {
            EXPECT_TRUE(r->body().starts_with("bad request: ")) << c.request;
        }
    }
    // The last argument tells the client that no body follows. A HEAD reply may announce a length,
    // and the client would otherwise wait for bytes that are never sent.
    auto head = fetch(port(), "HEAD / HTTP/1.1\r\nHost: evil.test\r\n\r\n", true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->result_int(), 403);
}

// Places secrets outside the root, in hidden names and behind links, then asks for them in plain
// and encoded forms. Refusals give 404, the same status as a file that does not exist.
TEST_F(StaticFiles, RefusesTraversalHiddenSegmentsLinksOutAndTheDataFolder) {
    TempDir outside;
    write_file(outside.path() / "secret.txt", "secret");
    write_file(root() / ".git" / "config", "secret");
    write_file(root() / ".env", "secret");
    write_file(root() / "sub" / "ok.txt", "ok");
    fs::create_symlink(outside.path() / "secret.txt", root() / "link-out.txt");
    fs::create_symlink(outside.path(), root() / "dir-out");
    // This link stays inside the root and has a harmless name, but leads to a hidden folder.
    // Refusing it takes a check of the resolved path as well as of the requested one.
    fs::create_symlink(root() / ".git", root() / "git-link");
    fs::create_symlink(root() / "sub" / "ok.txt", root() / "link-in.txt");
    // The encoded rows need the checks to run on the decoded path: %2e is a dot, %2f a slash and
    // %00 a zero byte. /sub/./ok.txt and sub/ok.txt name a file that exists and are still refused,
    // the first for its dot segment and the second for lacking the leading slash.
    const char* refused[] = {
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/sub/../../secret.txt",
        "/sub/%2e%2e/%2e%2e/secret.txt",
        "/sub%2f..%2f..%2fsecret.txt",
        "/.git/config",
        "/%2egit/config",
        "/.env",
        "/sub/./ok.txt",
        "/sub/ok.txt%00.html",
        "/%00",
        "/link-out.txt",
        "/dir-out/secret.txt",
        "/git-link/config",
        "sub/ok.txt",
    };
    for (const char* target : refused) {
        auto r = fetch(port(), request_text("GET", target));
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->result_int(), 404) << target;
        EXPECT_EQ(r->body().find("secret"), std::string::npos) << target;
    }
    // The counterpart, which keeps the rules from refusing too much: doubled slashes collapse, a
    // link that stays inside the root is followed, and %75 is the letter u, so /s%75b is /sub.
    for (const char* target : {"/sub/ok.txt", "//sub//ok.txt", "/link-in.txt", "/s%75b/ok.txt"}) {
        auto r = fetch(port(), request_text("GET", target));
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->result_int(), 200) << target;
        EXPECT_EQ(r->body(), "ok") << target;
    }
}

// The server reuses a file it opened moments ago for the same path: every change under that
// name must still show in the next reply.
TEST_F(StaticFiles, EachReplyFollowsTheFileItsPathNamesNow) {
    TempDir outside;
    write_file(outside.path() / "secret.txt", "secret");
    const fs::path file = root() / "page.txt";
    // A failed fetch gives status 0 and an empty body. The comparison then fails with a readable
    // message and no empty reply is dereferenced.
    auto body_of = [&]() -> std::pair<int, std::string> {
        auto r = fetch(port(), request_text("GET", "/page.txt"));
        if (!r)
            return {0, ""};
        return {r->result_int(), r->body()};
    };
    write_file(file, "first");
    EXPECT_EQ(body_of(), std::make_pair(200, std::string("first")));
    // Replaced by a rename, as editors and build tools write.
    write_file(root() / "page.tmp", "second, longer");
    // The rename puts a different file under the same name. A descriptor kept from the first
    // request still reads the old one and would answer "first".
    fs::rename(root() / "page.tmp", file);
    EXPECT_EQ(body_of(), std::make_pair(200, std::string("second, longer")));
    // Rewritten in place, shorter: the length follows the file.
    write_file(file, "third");
    // The body shrinks from 14 bytes to 5, so a length remembered from the reply before would be
    // wrong here.
    EXPECT_EQ(body_of(), std::make_pair(200, std::string("third")));
    // Turned into a link that leads out of the root.
    fs::remove(file);
    fs::create_symlink(outside.path() / "secret.txt", file);
    EXPECT_EQ(body_of().first, 404);
    fs::remove(file);
    // On this platform an open descriptor outlives the removal of its name, so the server has to
    // look at the path again and not just at the file it holds.
    EXPECT_EQ(body_of().first, 404);
    write_file(file, "back");
    // The two misses before must not be remembered either: the file is served again as soon as it
    // exists.
    EXPECT_EQ(body_of(), std::make_pair(200, std::string("back")));
}

// Page files opened for a page load are reused for a moment, then closed: an idle server holds
// none of them open.
TEST_F(StaticFiles, KeptPageFilesAreClosedOnceTheirReuseTimeHasPassed) {
    // Twenty different files, so that the server has several to keep and not a single one reused.
    for (int i = 0; i < 20; ++i)
        write_file(root() / ("page" + std::to_string(i) + ".js"), "x");
    // Counts the descriptors of this process that point below the page root, which include the
    // server's because it runs in the same process. The root is made canonical since /proc shows
    // resolved paths, and the final slash keeps a sibling folder with a longer name from matching.
    auto open_below_root = [&] {
        const std::string prefix = fs::canonical(root()).string() + "/";
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
            // Other threads may close a descriptor while the folder is being listed. Reading its
            // link then sets ec and the entry is not counted.
            auto target = fs::read_symlink(e.path(), ec);
            n += !ec && target.string().starts_with(prefix);
        }
        return n;
    };
    for (int i = 0; i < 20; ++i) {
        auto r = fetch(port(), request_text("GET", "/page" + std::to_string(i) + ".js"));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->result_int(), 200);
    }
    // Without this check the zero below would also hold for a server that never keeps a file open,
    // and the test would show nothing about closing.
    EXPECT_GT(open_below_root(), 0) << "kept for reuse";
    // An upper bound for slow machines and not the expected time. The loop sends no request, so
    // the closing must not depend on the next one arriving.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (open_below_root() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(open_below_root(), 0);
    // Still served, from a fresh open.
    auto again = fetch(port(), request_text("GET", "/page3.js"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body(), "x");
}

TEST(StaticFilesDataFolder, NeverServedEvenWhenTheRootHoldsIt) {
    TempDir home;
    write_file(home.path() / "index.html", "page");
    // HOME has to be set before the start, because the start writes the discovery file below it.
    // That file then really exists inside the page root, and the 404s are refusals and not plain
    // misses.
    ScopedEnv env("HOME", home.path().string());
    // The walk up from an executable below HOME finds HOME itself as the frontend root.
    auto started = ss::start(std::nullopt, home.path() / "bin" / "zelvora-lab");
    ASSERT_TRUE(started) << started.error();
    // Gives the data folder a name without the leading dot, so the rule for hidden segments in the
    // request does not catch it and the link's target has to be checked.
    fs::create_symlink(home.path() / ".zelvora-lab", home.path() / "data");
    for (const char* target :
         {"/.zelvora-lab/api-port.json", "/%2ezelvora-lab/api-port.json", "/data/api-port.json"}) {
        auto r = fetch(started->port, request_text("GET", target));
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->result_int(), 404) << target;
        // The word token is a key of the record, so its absence shows that no part of the record
        // leaked into the error body.
        EXPECT_EQ(r->body().find("token"), std::string::npos) << target;
    }
    auto page = fetch(started->port, request_text("GET", "/"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body(), "page");
}

// Covers single ranges, ranges cut to the file size, ranges that cannot be met and headers that
// are ignored, using a file of 10000 bytes.
TEST_F(StaticFiles, ByteRanges) {
    const std::string clip = pattern_bytes(10000);
    write_file(root() / "clip.ogg", clip);
    // A suffix counts from the end: -500 starts at 10000 - 500 = 9500, and -20000 is cut to the
    // whole file but still answered with 206. An end past the file becomes 9999, so 9990-20000
    // gives 10 bytes. A start at 10000 is already past the last byte and gives 416, as does a
    // suffix of zero. Several ranges, a reversed range or another unit are ignored and give 200.
    struct Case {
        const char* range;
        int status;
        std::uint64_t first, length; // of the body, for 200 and 206
        const char* content_range;   // nullptr: no such header
    } cases[] = {
        {"bytes=0-99", 206, 0, 100, "bytes 0-99/10000"},
        {"bytes=0-0", 206, 0, 1, "bytes 0-0/10000"},
        {"bytes=9000-", 206, 9000, 1000, "bytes 9000-9999/10000"},
        {"bytes=-500", 206, 9500, 500, "bytes 9500-9999/10000"},
        {"bytes=-20000", 206, 0, 10000, "bytes 0-9999/10000"},
        {"bytes=9990-20000", 206, 9990, 10, "bytes 9990-9999/10000"},
        {"bytes=10000-", 416, 0, 0, "bytes */10000"},
        {"bytes=-0", 416, 0, 0, "bytes */10000"},
        {"bytes=0-1,5-6", 200, 0, 10000, nullptr},
        {"bytes=5-2", 200, 0, 10000, nullptr},
        {"items=0-1", 200, 0, 10000, nullptr},
    };
    for (const auto& c : cases) {
        auto r = fetch(port(),
                       request_text("GET", "/clip.ogg", std::string("Range: ") + c.range + "\r\n"));
        ASSERT_TRUE(r) << c.range;
        EXPECT_EQ(r->result_int(), c.status) << c.range;
        EXPECT_TRUE(has_no_cache_set(*r)) << c.range;
        if (c.content_range) {
            EXPECT_EQ((*r)["Content-Range"], c.content_range) << c.range;
        } else {
            EXPECT_EQ(header_count(*r, "Content-Range"), 0u) << c.range;
        }
        // A 416 has no part of the file to compare; its Content-Range, checked above, carries just
        // the size.
        if (c.status != 416) {
            EXPECT_EQ((*r)["Content-Type"], "audio/ogg");
            EXPECT_EQ((*r)["Accept-Ranges"], "bytes");
            EXPECT_EQ(r->body(), clip.substr(c.first, c.length)) << c.range;
        }
    }
    // An If-Range cannot be confirmed without validators: the whole file comes back.
    auto whole =
        fetch(port(), request_text("GET", "/clip.ogg", "Range: bytes=0-9\r\nIf-Range: \"x\"\r\n"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->result_int(), 200);
    EXPECT_EQ(whole->body().size(), clip.size());
}

TEST_F(StaticFiles, LargeFileAndHeadKeepLengthsExact) {
    // Three full chunks and a remainder of 123 bytes, so the sender has to loop and finish with a
    // short piece. The file must also be longer than 262150 bytes for the last range below, which
    // holds as long as k_file_chunk is at least 87343.
    const std::string big = pattern_bytes(3 * ss::k_file_chunk + 123);
    write_file(root() / "big.bin", big);
    RawClient client(port());
    // Four requests share one connection. A length that is off by a single byte would shift the
    // start of the next reply, so each reply also checks the one before it.
    ASSERT_TRUE(client.send(request_text("HEAD", "/big.bin") + request_text("GET", "/big.bin") +
                            request_text("HEAD", "/big.bin", "Range: bytes=1-2\r\n") +
                            request_text("GET", "/big.bin", "Range: bytes=262140-262150\r\n")));
    auto head = client.read_reply(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->result_int(), 200);
    EXPECT_EQ((*head)["Content-Length"], std::to_string(big.size()));
    auto get = client.read_reply();
    ASSERT_TRUE(get);
    EXPECT_EQ(get->body(), big);
    auto head_range = client.read_reply(true);
    ASSERT_TRUE(head_range);
    EXPECT_EQ(head_range->result_int(), 206);
    // For a HEAD with a range the length is that of the part, here bytes 1 and 2, and not of the
    // file.
    EXPECT_EQ((*head_range)["Content-Length"], "2");
    auto range = client.read_reply();
    ASSERT_TRUE(range);
    // Both ends of a range are included: 262150 - 262140 + 1 = 11 bytes.
    EXPECT_EQ(range->body(), big.substr(262140, 11));
}

// The index page is not sent as it lies on disk: its placeholder is replaced by a new nonce for
// each reply. Other pages do not take this path.
TEST_F(StaticFiles, PageDocumentGetsAFreshStyleNonceInEveryReply) {
    const std::string head = "<html><head><style nonce=\"";
    const std::string tail = "\">a{}</style></head><body></body></html>";
    const std::string placeholder(ss::k_style_nonce_placeholder);
    write_file(root() / "index.html", head + placeholder + tail);
    const std::string notices = "<html><body>notices, no nonce here</body></html>";
    write_file(root() / "notices.html", notices);

    // Whatever way the document is asked for, it comes whole, as HTML, with its own nonce.
    std::set<std::string> nonces;
    // The Range header has to be ignored here, hence the 200 with the full body. A part of a page
    // that changes with each reply could not be joined to a part of another.
    for (const char* extra : {"", "Range: bytes=0-9\r\n"}) {
        for (const char* target : {"/", "/index.html?v=3.3.0", "/index.html"}) {
            auto r = fetch(port(), request_text("GET", target, extra));
            ASSERT_TRUE(r) << target;
            EXPECT_EQ(r->result_int(), 200) << target << " " << extra;
            EXPECT_EQ((*r)["Content-Type"], "text/html") << target;
            EXPECT_TRUE(has_no_cache_set(*r)) << target;
            const std::string& body = r->body();
            // Has to hold before the nonce is cut out, as the subtraction below would wrap around
            // for a body shorter than head and tail together.
            ASSERT_TRUE(body.starts_with(head) && body.ends_with(tail)) << body;
            std::string nonce = body.substr(head.size(), body.size() - head.size() - tail.size());
            // The nonce is 24 characters of the base64 alphabet without padding, which amounts to
            // 24 * 6 = 144 bits.
            EXPECT_TRUE(std::regex_match(nonce, std::regex("[A-Za-z0-9+/]{24}"))) << nonce;
            nonces.insert(nonce);
        }
    }
    // Two header variants times three targets make six replies. A set drops duplicates, so a
    // repeated nonce would leave fewer.
    EXPECT_EQ(nonces.size(), 6u) << "every reply has a nonce of its own";

    auto h = fetch(port(), request_text("HEAD", "/index.html"), true);
    ASSERT_TRUE(h);
    // HEAD has to announce the length after the replacement, counted with the 24 characters of the
    // nonce and not with the length of the placeholder.
    EXPECT_EQ((*h)["Content-Length"], std::to_string(head.size() + 24 + tail.size()));

    // Other HTML is sent from disk as it is, byte ranges included.
    auto part = fetch(port(), request_text("GET", "/notices.html", "Range: bytes=0-5\r\n"));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->result_int(), 206);
    EXPECT_EQ(part->body(), notices.substr(0, 6));
}

// fill_style_nonce changes the document in place and returns how many placeholders it replaced.
// The table includes an empty text, a name that merely resembles the placeholder, and two
// placeholders without a gap between them.
TEST(StyleNonce, FillsEveryPlaceholderAndNothingElse) {
    const std::string p(ss::k_style_nonce_placeholder);
    struct Case {
        std::string in, out;
        std::size_t count;
    } cases[] = {
        {"", "", 0},
        {"no placeholder __ZELV_STYLE_NONCE", "no placeholder __ZELV_STYLE_NONCE", 0},
        {p, "N", 1},
        {"a" + p + "b" + p, "aNbN", 2},
        {p + p, "NN", 2},
    };
    for (auto& c : cases) {
        std::string doc = c.in;
        EXPECT_EQ(ss::fill_style_nonce(doc, "N"), c.count) << c.in;
        EXPECT_EQ(doc, c.out) << c.in;
    }
}

using Connections = ServerTest;

// Five requests go out in one write. Nothing in a reply names its request, so the order alone
// tells which is which, and a 404 in the middle must not end the connection.
TEST_F(Connections, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    write_file(root() / "a.txt", "A");
    write_file(root() / "b.txt", "BB");
    RawClient client(port());
    ASSERT_TRUE(client.send(request_text("GET", "/a.txt") + request_text("GET", "/missing") +
                            request_text("GET", "/api/nowhere", auth()) +
                            request_text("HEAD", "/b.txt") + request_text("GET", "/b.txt")));
    auto a = client.read_reply();
    auto missing = client.read_reply();
    auto api = client.read_reply();
    // Has to stand at the place of the HEAD request. Read as an ordinary reply, it would take the
    // two bytes it announces from the start of the next one.
    auto head = client.read_reply(true);
    auto b = client.read_reply();
    ASSERT_TRUE(a && missing && api && head && b);
    EXPECT_EQ(a->body(), "A");
    EXPECT_EQ(missing->result_int(), 404);
    EXPECT_EQ(api->body(), "no /api route for GET /api/nowhere");
    EXPECT_EQ((*head)["Content-Length"], "2");
    EXPECT_EQ(b->body(), "BB");
    EXPECT_FALSE(client.wait_closed(200)); // keep-alive: still open
}

// HTTP/1.0 closes unless keep-alive is asked for, and HTTP/1.1 stays open unless close is asked
// for. Each row checks both what the reply says and what the socket then does.
TEST_F(Connections, HttpVersionsAndConnectionHeaders) {
    struct Case {
        std::string request;
        bool stays_open;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        RawClient client(port());
        ASSERT_TRUE(client.send(c.request));
        auto r = client.read_reply();
        ASSERT_TRUE(r) << c.request;
        EXPECT_EQ(r->result_int(), 200);
        EXPECT_EQ(r->keep_alive(), c.stays_open) << c.request;
        // An open connection uses up the whole wait, so that one is kept short at 200 ms. A
        // closing one ends the wait early, so its 5000 ms are just a limit for slow machines.
        EXPECT_EQ(client.wait_closed(c.stays_open ? 200 : 5000), !c.stays_open) << c.request;
    }
}

TEST_F(Connections, MalformedRequestGets400AndTheServerGoesOn) {
    RawClient bad(port());
    // The second line has no colon and is therefore not a valid header field. The reply is a 400
    // with the usual headers, after which the server closes, since it cannot tell where a next
    // request would begin.
    ASSERT_TRUE(bad.send("GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n"));
    auto r = bad.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 400);
    EXPECT_TRUE(has_no_cache_set(*r));
    EXPECT_TRUE(bad.wait_closed());

    RawClient half(port());
    ASSERT_TRUE(half.send("GET / HTTP/1.1\r\nHo"));
    // Ends the sending side in the middle of a header name while the client can still read. The
    // server has to notice that the rest will not come and close the connection.
    half.shutdown_write();
    EXPECT_TRUE(half.wait_closed());

    // A new connection shows that neither broken client affected the others.
    auto ok = fetch(port(), request_text("GET", "/"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->result_int(), 200);
}

// Checks the reply object directly, without a socket. Its content type is left unset, unlike the
// 403 for foreign hosts, while the headers against caching are present.
TEST(NoApiReply, IsA500WithTheFixedTextAndNoContentType) {
    auto r = ss::no_api_reply();
    EXPECT_EQ(r.result_int(), 500);
    EXPECT_EQ(r.body(), "api router returned None for an /api/ path");
    // Pins the length as well, so a line break added at the end of both texts would still be
    // noticed.
    EXPECT_EQ(r.body().size(), 42u);
    EXPECT_EQ(r.count(boost::beast::http::field::content_type), 0u);
    EXPECT_EQ(r[boost::beast::http::field::cache_control],
              "no-store, no-cache, must-revalidate, max-age=0");
    EXPECT_EQ(r[boost::beast::http::field::pragma], "no-cache");
    EXPECT_EQ(r[boost::beast::http::field::expires], "0");
}
