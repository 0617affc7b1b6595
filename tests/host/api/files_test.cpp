// The files routes over the real gateway and loopback sockets: the path rule with its link and
// special-file cases, whole-file reads and writes that never leave a part behind, concurrent and
// racing writers, and the panel routes on a fake panel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "api/calibration.hpp"
#include "api/export.hpp"
#include "api/file_write.hpp"
#include "api/files.hpp"
#include "api/store.hpp"
#include "rt/runtime.hpp"
#include "support/http_client.hpp"
#include "support/server_fixture.hpp"
#include "util/unique_fd.hpp"

using namespace zl_test;
namespace files = zelvora_lab::api::files;
namespace fs = std::filesystem;

namespace {

std::string enc(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// A panel that answers what the test says, recording what it was asked. One left without an
// answer waits until the test gives it one with `reply`, as a user would.
class FakePanel final : public files::FilePanel {
public:
    std::optional<std::optional<std::string>> answer; // none: waits for `reply`
    std::vector<files::PanelRequest> requests;
    std::atomic<int> shown{0};
    std::atomic<int> hidden{0};

    std::function<void()> show(files::PanelRequest request, files::PanelAnswer reply) override {
        std::lock_guard lock(m_mutex);
        requests.push_back(request);
        ++shown;
        if (answer)
            reply(*answer);
        else
            m_waiting = std::move(reply);
        return [this] { ++hidden; };
    }
    /// Answers the panel that waits, from the calling thread.
    void reply(std::optional<std::string> path) {
        files::PanelAnswer waiting;
        {
            std::lock_guard lock(m_mutex);
            waiting = std::exchange(m_waiting, nullptr);
        }
        ASSERT_TRUE(waiting) << "no panel waits for an answer";
        waiting(std::move(path));
    }

private:
    std::mutex m_mutex;
    files::PanelAnswer m_waiting;
};

// True once `done` holds, looking again every few milliseconds up to `limit`.
template <typename F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class FilesApi : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        files::register_routes();
        zelvora_lab::api::store::register_routes();
        m_panel = std::make_shared<FakePanel>();
        files::set_file_panel(m_panel);
        files::reopen_writes_for_tests();
        fs::create_directories(work());
    }
    void TearDown() override {
        files::reopen_writes_for_tests();
        files::set_file_panel(nullptr);
        files::set_panel_timeout(files::k_default_panel_timeout);
        ServerTest::TearDown();
    }
    fs::path work() const { return home() / "work"; }
    std::optional<HttpReply> call(std::string_view method, std::string_view target,
                                  std::string_view body = "") {
        return fetch(port(), request_text(method, target, auth(), body));
    }
    std::optional<HttpReply> get(const fs::path& p) {
        return call("GET", "/api/file?path=" + enc(p.string()));
    }
    std::optional<HttpReply> put(const fs::path& p, std::string_view body) {
        return call("PUT", "/api/file?path=" + enc(p.string()), body);
    }
    // Names in a folder that look like a write's temporary sibling.
    static std::set<std::string> leftovers(const fs::path& dir) {
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) {
            auto name = e.path().filename().string();
            if (name.ends_with(".tmp"))
                out.insert(name);
        }
        return out;
    }
    std::shared_ptr<FakePanel> m_panel;
};

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen());
    return out;
}

} // namespace

TEST(FilesPathRule, FollowsTheTableWithHomeEndingInASlash) {
    ScopedEnv home("HOME", "/Users/u/");
    struct Case {
        std::string path;
        std::optional<std::string> reason;
    };
    const std::string sys = "path lives under a protected system directory";
    const std::string cred = "path lives under a protected credential/persistence directory";
    const std::string dot = "path is a protected home dotfile";
    const std::vector<Case> cases = {
        {"", "empty path"},
        {"relative.txt", "path must be absolute"},
        {"/tmp/a/../b", "path contains '..'"},
        {"/tmp/..", "path contains '..'"},
        {std::string("/Users/u/.bashrc\0/x", 19), "path contains a NUL byte"},
        {"/etc/hosts", sys},
        {"/private/etc/hosts", sys},
        {"/usr/local/x", sys},
        {"/usr", std::nullopt},
        {"/bin/sh", sys},
        {"/var/db/x", sys},
        {"/boot/vmlinuz", sys},
        {"/proc/self/environ", sys},
        {"/sys/kernel/x", sys},
        {"/dev/zero", sys},
        {"//etc/hosts", sys},
        {"/./etc/hosts", sys},
        {"/Users/u/.zshrc", dot},
        {"/Users/u//.zshrc", dot},
        {"/Users/u/./.zshrc", dot},
        {"/Users/u/.bashrc/", dot},
        {"/Users/u/.ssh/config", cred},
        {"/Users/u/.gnupg/x", cred},
        {"/Users/u/.aws/credentials", cred},
        {"/Users/u/Library/LaunchAgents/a.plist", cred},
        {"/Users/u/.config/autostart/a.desktop", cred},
        {"/Users/u/.config/systemd/user/a.service", cred},
        {"/Users/u/.config/environment.d/a.conf", cred},
        {"/Users/u/.local/bin/tool", cred},
        {"/Users/u/.local/share/applications/a.desktop", cred},
        {"/Users/u/.zelvora-lab/api-port.json", cred},
        {"/Users/u/.config/app.json", std::nullopt},
        {"/Users/u/Documents/.hidden", std::nullopt},
        {"/Users/u/Documents/a b.png", std::nullopt},
        {"/tmp/x.json", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = files::check_safe_write_path(c.path);
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.reason) << c.path;
    }
    ScopedEnv no_home("HOME", "///");
    EXPECT_FALSE(files::check_safe_write_path("/Users/u/.zshrc"))
        << "no usable HOME, no home rules";
}

TEST_F(FilesApi, WritesAndReadsWholeFiles) {
    auto p = work() / "a b.bin";
    std::string bytes = random_bytes(5 * 1024 * 1024 + 17, 1);
    auto w = put(p, bytes);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->result_int(), 200);
    EXPECT_EQ(w->body(), std::to_string(bytes.size()));
    auto r = get(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 200);
    EXPECT_EQ((*r)[boost::beast::http::field::content_type], "application/octet-stream");
    EXPECT_EQ((*r)[boost::beast::http::field::cache_control],
              "no-store, no-cache, must-revalidate, max-age=0");
    EXPECT_TRUE(r->body() == bytes);

    // An empty body makes an empty file; an existing file keeps its permission bits.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(put(p, "")->body(), "0");
    EXPECT_EQ(fs::file_size(p), 0u);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(leftovers(work()).empty());

    auto missing = call("GET", "/api/file");
    EXPECT_EQ(missing->result_int(), 400);
    EXPECT_EQ(missing->body(), "missing ?path= query param");
    EXPECT_EQ(call("PUT", "/api/file?p=1", "x")->body(), "missing ?path= query param");
    auto absent = get(work() / "none");
    EXPECT_EQ(absent->result_int(), 500);
    EXPECT_EQ(absent->body(),
              "read " + (work() / "none").string() + ": No such file or directory (os error 2)");
    auto no_dir = put(work() / "none" / "x", "x");
    EXPECT_EQ(no_dir->result_int(), 500);
    EXPECT_TRUE(no_dir->body().starts_with("write " + (work() / "none" / "x").string() + ": "));
    EXPECT_EQ(put(work(), "x")->body(),
              "write " + work().string() + ": Is a directory (os error 21)");
}

TEST_F(FilesApi, RefusesProtectedPlacesLinksAndSpecialFiles) {
    auto unsafe = [](std::string_view reason) { return "unsafe path: " + std::string(reason); };
    const std::string sys = "path lives under a protected system directory";
    const std::string cred = "path lives under a protected credential/persistence directory";
    auto& log = LogCapture::instance();
    log.mark();
    // A NUL byte would otherwise cut the path at ".bashrc" in the system call.
    auto nul = call("PUT", "/api/file?path=" + enc(home().string()) + "%2F.bashrc%00%2Fx", "x");
    EXPECT_EQ(nul->result_int(), 400);
    EXPECT_EQ(nul->body(), unsafe("path contains a NUL byte"));
    EXPECT_FALSE(fs::exists(home() / ".bashrc"));

    for (const char* p : {"/etc/hosts", "/proc/self/environ", "/dev/zero", "/sys/kernel/mm"}) {
        auto r = get(p);
        EXPECT_EQ(r->result_int(), 400) << p;
        EXPECT_EQ(r->body(), unsafe(sys)) << p;
    }
    EXPECT_EQ(put("/etc/zl-files-test", "x")->body(), unsafe(sys));
    EXPECT_EQ(put(home() / ".profile", "x")->body(), unsafe("path is a protected home dotfile"));

    auto ssh = home() / ".ssh";
    fs::create_directories(ssh);
    write_file(ssh / "authorized_keys", "secret");
    // A folder link into a protected place, and a last component that links there.
    fs::create_directory_symlink(ssh, work() / "dirlink");
    fs::create_symlink(ssh / "authorized_keys", work() / "keys.txt");
    fs::create_directory_symlink("/etc", work() / "etc");
    for (const auto& p : {work() / "dirlink" / "authorized_keys", work() / "keys.txt"}) {
        EXPECT_EQ(get(p)->body(), unsafe(cred)) << p;
        EXPECT_EQ(put(p, "attacker")->body(), unsafe(cred)) << p;
    }
    EXPECT_EQ(get(work() / "etc" / "hosts")->body(), unsafe(sys));
    EXPECT_EQ(read_file(ssh / "authorized_keys"), "secret");

    // Only regular files are read: a FIFO would block, a folder has no bytes.
    auto fifo = work() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(get(fifo)->body(), "read " + fifo.string() + ": not a regular file");
    EXPECT_EQ(get("/usr")->body(), "read /usr: not a regular file");
    EXPECT_EQ(get(work())->result_int(), 500);

    // Each refusal is logged by the call that made it.
    if (!log.available())
        return;
    auto warnings = log.messages("warn", "zelvora_lab::api::files");
    ASSERT_GE(warnings.size(), 6u);
    EXPECT_EQ(warnings[1], "api: file_get rejected unsafe path \"/etc/hosts\": " + sys);
    EXPECT_EQ(warnings[5], "api: file_put rejected unsafe path \"/etc/zl-files-test\": " + sys);
}

TEST_F(FilesApi, AClientQuittingMidBodyKeepsTheOldFile) {
    auto p = work() / "keep.txt";
    write_file(p, "old contents");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    {
        RawClient client(port());
        ASSERT_TRUE(client.connected());
        std::string head = "PUT /api/file?path=" + enc(p.string()) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth() +
                           "Content-Length: 4000000\r\n\r\n";
        ASSERT_TRUE(client.send(head + std::string(3 * 1024 * 1024, 'n')));
        // The upload is under way once its temporary sibling exists.
        while (leftovers(work()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_FALSE(leftovers(work()).empty());
    }
    // The server sees the end of the stream and removes the sibling.
    while (!leftovers(work()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(leftovers(work()).empty());
    EXPECT_EQ(read_file(p), "old contents");

    auto big =
        fetch(port(), "PUT /api/file?path=" + enc(p.string()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          auth() + "Content-Length: 536870913\r\n\r\n");
    EXPECT_EQ(big->result_int(), 413);
}

TEST_F(FilesApi, AWriteNamesItsSiblingByWriterAndClearsThoseOfDeadWriters) {
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string live = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    // A name so long that its hidden sibling keeps only the first part of it.
    const std::string long_name = std::string(250, 'L');
    const std::string long_stem = "." + long_name.substr(0, 218);
    struct Case {
        std::string name;
        bool gone;
    } cases[] = {
        {".t.bin~" + dead + "-3.tmp", true},
        {"t.bin~" + dead + "-1.tmp", false},  // a visible name in the user's folder is theirs
        {".t.bin~" + live + "-2.tmp", false}, // a live writer's write under way
        {".t.bin~" + self + "-900.tmp", false},
        {".u.bin~" + dead + "-1.tmp", false}, // another target's, cleared by its own next write
        {".zl-put-" + dead + "-1.tmp", false},
        {long_stem + "~" + dead + "-5.tmp", true},
    };
    for (const auto& c : cases)
        write_file(work() / c.name, "partial");

    {
        // While the body arrives, its sibling names this process as the writer.
        RawClient client(port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send("PUT /api/file?path=" + enc((work() / "t.bin").string()) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth() +
                                "Content-Length: 4000000\r\n\r\n" + std::string(2000000, 'p')));
        const std::string prefix = ".t.bin~" + self + "-";
        auto ours = [&] {
            for (const auto& name : leftovers(work()))
                if (name.starts_with(prefix) && name != ".t.bin~" + self + "-900.tmp")
                    return true;
            return false;
        };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ours() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(ours()) << "the write's sibling is \"" << prefix << "<n>.tmp\"";
        ASSERT_TRUE(client.send(std::string(2000000, 'p')));
        auto done = client.read_reply(false, 60000);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->result_int(), 200);
    }
    EXPECT_EQ(read_file(work() / "t.bin"), std::string(4000000, 'p'));
    EXPECT_EQ(put(work() / long_name, "long")->result_int(), 200);
    EXPECT_EQ(read_file(work() / long_name), "long");
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(work() / c.name), !c.gone) << c.name;
    EXPECT_EQ(leftovers(work()).size(), 5u) << "only the planted ones that stay";
}

namespace {

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes)
        out += fmt::format("{:02x}", c);
    return out;
}

std::string boot_id() {
    std::string id = read_file("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && id.back() == '\n')
        id.pop_back();
    return id;
}

pid_t dead_pid() {
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

} // namespace

// A write in progress is noted in the data folder and the note goes with the write, whether it
// lands or is cut short.
TEST_F(FilesApi, AWriteInProgressIsNotedUntilItEnds) {
    const fs::path notes = home() / ".zelvora-lab" / files::k_write_notes_dir;
    auto p = work() / "noted.bin";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    {
        RawClient client(port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send("PUT /api/file?path=" + enc(p.string()) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth() +
                                "Content-Length: 4000000\r\n\r\n" + std::string(1000000, 'n')));
        // The note comes before the sibling and gains the sibling's identity once it exists.
        nlohmann::json note;
        auto identified = [&] {
            auto listed = names_in(notes);
            if (listed.size() != 1 || !listed.begin()->ends_with(".json"))
                return false;
            note = nlohmann::json::parse(read_file(notes / *listed.begin()), nullptr, false);
            return note.is_object() && note.contains("ino");
        };
        while (!identified() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(identified()) << "one note, with the sibling's identity";
        EXPECT_EQ(note["pid"], ::getpid());
        EXPECT_EQ(note["folder_hex"], hex(work().string()));
        EXPECT_EQ(note["target_hex"], hex("noted.bin"));
        auto sibling = fmt::format(".noted.bin~{}-{}.tmp", ::getpid(), note["n"].get<long>());
        struct stat st {};
        ASSERT_EQ(::stat((work() / sibling).c_str(), &st), 0) << sibling;
        EXPECT_EQ(note["ino"], static_cast<std::uint64_t>(st.st_ino));
        EXPECT_EQ(note["dev"], static_cast<std::uint64_t>(st.st_dev));
        EXPECT_EQ(fs::status(notes).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_TRUE(eventually([&] { return names_in(notes).empty(); })) << "a cut write's note goes";
    EXPECT_EQ(put(p, "whole")->result_int(), 200);
    EXPECT_TRUE(names_in(notes).empty()) << "so does a landed write's";
    EXPECT_TRUE(leftovers(work()).empty());
}

// The start's sweep removes the siblings whose notes name a writer that is gone, and nothing
// else: not a live writer's, not a file that is no longer the noted one, not one reached through
// a link, not one in a protected place, and never a file a note names by other means.
TEST_F(FilesApi, TheStartRemovesTheSiblingsOfWritersThatAreGone) {
    const fs::path notes = home() / ".zelvora-lab" / files::k_write_notes_dir;
    const long dead = dead_pid();
    const long live = ::getppid();
    fs::create_directories(work() / "real");
    fs::create_directory_symlink(work() / "real", work() / "link");
    struct Case {
        const char* what;
        fs::path folder;    // as the note names it
        std::string target; // as the note names it
        fs::path file;      // the sibling planted for it
        long pid;
        std::string boot;
        bool same_file;         // the note's identity is the planted file's
        bool gone;              // the planted file is removed
        bool identified = true; // false: a note written before the sibling existed
        std::string bytes = "part of a body";
    };
    const std::string boot = boot_id();
    std::vector<Case> cases = {
        {"a dead writer's", work(), "a.bin", {}, dead, boot, true, true},
        {"a writer of an earlier boot", work(), "b.bin", {}, live, "another-boot", true, true},
        {"a live writer's", work(), "c.bin", {}, live, boot, true, false},
        {"a file put in the sibling's place", work(), "d.bin", {}, dead, boot, false, false},
        {"one reached through a link", work() / "link", "e.bin", {}, dead, boot, true, false},
        {"a home dotfile's", home(), ".profile", {}, dead, boot, true, false},
        {"a target naming another folder", work(), "real/f.bin", {}, dead, boot, true, false},
        {"a target of dots", work(), "..", {}, dead, boot, true, false},
        // A kill after the note but before it named the new sibling: the sibling is still empty.
        {"an empty sibling a note names by number only",
         work(),
         "g.bin",
         {},
         dead,
         boot,
         true,
         true,
         false,
         ""},
        {"a file with bytes a note names by number only",
         work(),
         "h.bin",
         {},
         dead,
         boot,
         true,
         false,
         false},
    };
    int n = 0;
    for (auto& c : cases) {
        ++n;
        std::string base = c.target;
        if (auto slash = base.rfind('/'); slash != std::string::npos)
            base = base.substr(slash + 1);
        fs::path real_folder = c.folder == work() / "link" ? work() / "real" : c.folder;
        if (c.target == "real/f.bin")
            real_folder = work() / "real";
        c.file = real_folder / fmt::format(".{}~{}-{}.tmp", base, c.pid, n);
        write_file(c.file, c.bytes);
        struct stat st {};
        ASSERT_EQ(::stat(c.file.c_str(), &st), 0);
        nlohmann::json note = {{"boot", c.boot},
                               {"folder_hex", hex(c.folder.string())},
                               {"n", n},
                               {"pid", c.pid},
                               {"target_hex", hex(c.target)}};
        if (c.identified) {
            note["dev"] = static_cast<std::uint64_t>(st.st_dev);
            note["ino"] = static_cast<std::uint64_t>(st.st_ino) + (c.same_file ? 0 : 1);
        }
        write_file(notes / fmt::format("{}-{}.json", c.pid, n), note.dump());
    }
    // A kill after the note but before the sibling was made: the note goes, nothing else.
    write_file(notes / fmt::format("{}-99.json", dead),
               nlohmann::json{{"boot", boot},
                              {"folder_hex", hex(work().string())},
                              {"n", 99},
                              {"pid", dead},
                              {"target_hex", hex("never.bin")}}
                   .dump());
    // The user's own file beside them, and a note that is no note.
    write_file(work() / "a.bin", "the user's");
    write_file(notes / "torn.json", "{\"pid\":");

    files::sweep_abandoned_writes();
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(c.file), !c.gone) << c.what;
    EXPECT_EQ(read_file(work() / "a.bin"), "the user's");
    EXPECT_EQ(names_in(notes), (std::set<std::string>{fmt::format("{}-3.json", live)}))
        << "only the live writer's note stays";
}

// A studio told to stop abandons its writes under way: their siblings and notes go, and the
// write fails instead of landing.
TEST_F(FilesApi, AbandonedWritesLeaveNothingAndLandNothing) {
    const fs::path notes = home() / ".zelvora-lab" / files::k_write_notes_dir;
    auto p = work() / "stopped.bin";
    write_file(p, "old contents");
    RawClient client(port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("PUT /api/file?path=" + enc(p.string()) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth() +
                            "Content-Length: 2000000\r\n\r\n" + std::string(1000000, 's')));
    ASSERT_TRUE(eventually([&] { return !leftovers(work()).empty() && !names_in(notes).empty(); }));
    EXPECT_EQ(files::abandon_pending_writes(), 1u);
    EXPECT_TRUE(leftovers(work()).empty());
    EXPECT_TRUE(names_in(notes).empty());
    ASSERT_TRUE(client.send(std::string(1000000, 's')));
    auto reply = client.read_reply(false, 60000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 503);
    EXPECT_EQ(reply->body(), "application is closing");
    EXPECT_EQ(read_file(p), "old contents");
    EXPECT_TRUE(leftovers(work()).empty());

    // The exit has begun: a write that starts now is refused and makes nothing, whatever its
    // target, and so are the store's, the exports' and the calibration results' writes.
    zelvora_lab::api::export_::register_routes();
    zelvora_lab::api::calibration::register_routes();
    for (const auto& target : {p, work() / "late.bin"}) {
        auto late = put(target, "late");
        ASSERT_TRUE(late);
        EXPECT_EQ(late->result_int(), 503) << target;
        EXPECT_EQ(late->body(), "application is closing");
    }
    for (auto [method, route] : {std::pair{"PUT", "/api/store?key=k.v1"},
                                 std::pair{"PUT", "/api/export/png/file?name=late.png"},
                                 std::pair{"POST", "/api/calibration/save?filename=late.jsonl"}}) {
        auto late = call(method, route, std::string(3 << 20, 'c'));
        ASSERT_TRUE(late);
        EXPECT_EQ(late->result_int(), 503) << route;
        EXPECT_EQ(late->body(), "application is closing") << route;
    }
    EXPECT_EQ(read_file(p), "old contents");
    EXPECT_FALSE(fs::exists(work() / "late.bin"));
    EXPECT_TRUE(leftovers(work()).empty());
    EXPECT_TRUE(names_in(notes).empty());
    const fs::path data = home() / ".zelvora-lab";
    EXPECT_FALSE(fs::exists(data / "store" / "k.v1"));
    if (fs::exists(data / "qa")) {
        EXPECT_TRUE(fs::is_empty(data / "qa"));
    }
    for (const char* folder : {"store", "calibration"}) {
        if (fs::exists(data / folder)) {
            EXPECT_TRUE(leftovers(data / folder).empty()) << folder;
        }
    }
    EXPECT_FALSE(fs::exists(data / "calibration" / "late.jsonl"));
    EXPECT_EQ(files::abandon_pending_writes(), 0u);
}

// A store or export write under way when the exit begins lands (or removes its sibling) before
// the exit goes on: the exit waits for it.
TEST_F(FilesApi, TheExitWaitsForAStateFileWriteUnderWay) {
    auto write = files::RouteWrite::begin();
    ASSERT_TRUE(write);
    std::atomic<bool> exited{false};
    std::thread exit_path([&] {
        files::abandon_pending_writes();
        exited = true;
    });
    // The exit has begun once new writes are refused; it has not gone on.
    ASSERT_TRUE(eventually([] { return files::writes_closed(); }));
    EXPECT_FALSE(files::RouteWrite::begin());
    EXPECT_FALSE(exited);
    write.reset();
    exit_path.join();
    EXPECT_TRUE(exited);
}

// The note of a write is made before its sibling: a kill between the two leaves a note naming a
// sibling that was never made, never a sibling that no note names.
TEST_F(FilesApi, AWriteIsNotedBeforeItsSiblingExists) {
    const fs::path notes = home() / ".zelvora-lab" / files::k_write_notes_dir;
    fs::create_directories(notes);
    zelvora_lab::util::UniqueFd in(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(in);
    const int notes_watch = ::inotify_add_watch(in.get(), notes.c_str(), IN_CREATE | IN_MOVED_TO);
    const int work_watch = ::inotify_add_watch(in.get(), work().c_str(), IN_CREATE);
    ASSERT_GE(notes_watch, 0);
    ASSERT_GE(work_watch, 0);
    ASSERT_EQ(put(work() / "ordered.bin", "bytes")->result_int(), 200);
    // Events of one inotify descriptor queue in the order they happened, across its watches.
    std::vector<std::pair<int, std::string>> events;
    alignas(inotify_event) char buf[65536];
    for (ssize_t n; (n = ::read(in.get(), buf, sizeof buf)) > 0;) {
        for (char* at = buf; at < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(at);
            events.emplace_back(ev->wd, ev->len ? std::string(ev->name) : std::string());
            at += sizeof(inotify_event) + ev->len;
        }
    }
    auto first = [&](int watch, auto matches) {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].first == watch && matches(events[i].second))
                return i;
        return events.size();
    };
    const std::size_t noted =
        first(notes_watch, [](const std::string& name) { return name.ends_with(".json"); });
    const std::size_t made = first(
        work_watch, [](const std::string& name) { return name.starts_with(".ordered.bin~"); });
    ASSERT_LT(noted, events.size()) << "the write was noted";
    ASSERT_LT(made, events.size()) << "the write had a sibling";
    EXPECT_LT(noted, made) << "the note came first";
    EXPECT_TRUE(names_in(notes).empty());
}

TEST_F(FilesApi, ConcurrentWritesOfOnePathEndWithOneWholeBody) {
    auto p = work() / "shared.bin";
    constexpr int k_writers = 20;
    std::vector<std::string> bodies;
    for (int i = 0; i < k_writers; ++i)
        bodies.push_back(random_bytes(512 * 1024, static_cast<unsigned>(i + 10)));
    std::vector<int> statuses(k_writers, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < k_writers; ++i) {
        threads.emplace_back([&, i] {
            auto r = put(p, bodies[i]);
            statuses[i] = r ? r->result_int() : -1;
        });
    }
    for (auto& t : threads)
        t.join();
    for (int s : statuses)
        EXPECT_EQ(s, 200);
    std::string final_bytes = read_file(p);
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), final_bytes), bodies.end());
    EXPECT_TRUE(leftovers(work()).empty());
}

TEST_F(FilesApi, ALinkSwappedInDuringRequestsLandsNothingOutside) {
    auto ssh = home() / ".ssh";
    fs::create_directories(ssh);
    write_file(ssh / "authorized_keys", "secret");
    auto docs = work() / "docs";
    auto other = work() / "other";
    fs::create_directory(docs);
    fs::create_directory_symlink(ssh, other);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        // docs is always there, but flips between a real folder and a link into ~/.ssh.
        while (!stop) {
            ::renameat2(AT_FDCWD, docs.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
            ++swaps;
        }
    });
    int refused = 0, failed = 0, written = 0;
    for (int i = 0; i < 400; ++i) {
        auto w = put(docs / "authorized_keys", "attacker");
        ASSERT_TRUE(w);
        (w->result_int() == 400 ? refused : w->result_int() == 500 ? failed : written)++;
        auto r = get(docs / "authorized_keys");
        ASSERT_TRUE(r);
        EXPECT_NE(r->body(), "secret");
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(read_file(ssh / "authorized_keys"), "secret");
    EXPECT_TRUE(leftovers(ssh).empty());
    EXPECT_GT(refused + failed, 0);
    EXPECT_GT(swaps.load(), 400);
    EXPECT_GT(refused, 0);
    EXPECT_GT(written, 0);
}

TEST_F(FilesApi, PanelRoutesPassFiltersAndAnswers) {
    m_panel->answer = std::optional<std::string>("/home/u/a b.json");
    auto r = call("GET", "/api/dialog/open?ext=json,%20png,&description=");
    EXPECT_EQ(r->result_int(), 200);
    EXPECT_EQ(r->body(), "/home/u/a b.json");
    ASSERT_EQ(m_panel->requests.size(), 1u);
    ASSERT_TRUE(m_panel->requests[0].filter);
    EXPECT_EQ(m_panel->requests[0].filter->name, "");
    EXPECT_EQ(m_panel->requests[0].filter->extensions, (std::vector<std::string>{"json", "png"}));

    call("GET", "/api/dialog/open?ext=svg");
    EXPECT_EQ(m_panel->requests[1].filter->name, "svg") << "description defaults to the ext text";
    call("GET", "/api/dialog/open");
    EXPECT_FALSE(m_panel->requests[2].filter);

    call("GET", "/api/dialog/save");
    EXPECT_EQ(m_panel->requests[3].kind, files::PanelRequest::Kind::save);
    EXPECT_EQ(m_panel->requests[3].suggested_name, "untitled");
    EXPECT_FALSE(m_panel->requests[3].filter);
    call("GET", "/api/dialog/save?suggested=frame.png&ext=png");
    EXPECT_EQ(m_panel->requests[4].suggested_name, "frame.png");
    EXPECT_EQ(m_panel->requests[4].filter->name, "png");
    EXPECT_EQ(m_panel->requests[4].filter->extensions, (std::vector<std::string>{"png"}));

    m_panel->answer = std::optional<std::string>(std::string("/tmp/\xff.png"));
    EXPECT_EQ(call("GET", "/api/dialog/save")->body(), "/tmp/\xEF\xBF\xBD.png");

    m_panel->answer = std::optional<std::string>(std::nullopt);
    auto cancelled = call("GET", "/api/dialog/open?ext=json");
    EXPECT_EQ(cancelled->result_int(), 204);
    EXPECT_EQ(cancelled->body(), "");
    EXPECT_EQ(call("GET", "/api/dialog/save")->result_int(), 204);
}

TEST_F(FilesApi, APanelLeftOpenIsHiddenAtTheTimeout) {
    files::set_panel_timeout(std::chrono::milliseconds(200));
    m_panel->answer.reset();
    auto r = call("GET", "/api/dialog/save?suggested=x.json");
    EXPECT_EQ(r->result_int(), 204);
    EXPECT_EQ(m_panel->hidden.load(), 1);

    files::set_file_panel(nullptr);
    EXPECT_EQ(call("GET", "/api/dialog/open")->result_int(), 204) << "no panel is a cancel";
}

// Panel requests on connections of their own, each sent and left waiting for its reply.
struct PanelClients {
    std::vector<std::unique_ptr<RawClient>> clients;
    PanelClients(std::uint16_t port, const std::string& auth, int count) {
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<RawClient>(port);
            const char* target = i % 2 ? "/api/dialog/save?suggested=a.png" : "/api/dialog/open";
            EXPECT_TRUE(c->send(request_text("GET", target, auth)));
            clients.push_back(std::move(c));
        }
    }
};

TEST_F(FilesApi, OnePanelShowsAtATimeAndStoreWritesAnswerWhileItWaits) {
    m_panel->answer.reset();
    PanelClients first(port(), auth(), 1);
    ASSERT_TRUE(eventually([&] { return m_panel->shown.load() == 1; }));
    // Eleven more while it shows: each is answered at once, and no second panel opens.
    PanelClients more(port(), auth(), 11);
    for (auto& c : more.clients) {
        auto r = c->read_reply();
        ASSERT_TRUE(r) << "a second panel request was left waiting";
        EXPECT_EQ(r->result_int(), 409);
        EXPECT_EQ(r->body(), files::k_panel_busy_text);
    }
    EXPECT_EQ(m_panel->shown.load(), 1);

    // The open panel holds no thread: writes that need the blocking pool go on meanwhile, each
    // on its own connection, all at once.
    std::vector<std::thread> writers;
    std::atomic<int> written{0};
    for (int i = 0; i < 24; ++i) {
        writers.emplace_back([&, i] {
            auto r = call("PUT", fmt::format("/api/store?key=during{}.v1", i), "v");
            if (r && r->result_int() == 200)
                ++written;
        });
    }
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(written.load(), 24);

    m_panel->reply("/home/u/picked.json");
    auto picked = first.clients[0]->read_reply();
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->result_int(), 200);
    EXPECT_EQ(picked->body(), "/home/u/picked.json");
    EXPECT_EQ(m_panel->hidden.load(), 0) << "an answered panel needs no hiding";

    // Answered, the panel is gone: the next request shows one again.
    m_panel->answer = std::optional<std::string>(std::nullopt);
    EXPECT_EQ(call("GET", "/api/dialog/open")->result_int(), 204);
    EXPECT_EQ(m_panel->shown.load(), 2);
}

TEST_F(FilesApi, AWaitingPanelLeavesEveryBlockingThreadFree) {
    m_panel->answer.reset();
    PanelClients waiting(port(), auth(), 1);
    ASSERT_TRUE(eventually([&] { return m_panel->shown.load() == 1; }));
    // As many jobs as the pool has threads, each holding its thread until all of them run:
    // they meet only if the panel has taken none.
    auto& rt = zelvora_lab::rt::runtime();
    const unsigned n = zelvora_lab::rt::k_blocking_threads;
    std::mutex mutex;
    std::condition_variable cv;
    unsigned running = 0, met = 0, finished = 0;
    for (unsigned i = 0; i < n; ++i) {
        rt.post_blocking([&] {
            std::unique_lock lock(mutex);
            ++running;
            cv.notify_all();
            if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return running == n; }))
                ++met;
            ++finished;
            cv.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        // Done once every job that could start has given up waiting or met the others.
        cv.wait_for(lock, std::chrono::seconds(60),
                    [&] { return running > 0 && finished == running; });
        EXPECT_EQ(met, n) << "jobs that ran beside each other";
    }
    m_panel->reply(std::nullopt);
    auto r = waiting.clients[0]->read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 204);
    // Every job is done with this test's locals before they go.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished == n; }));
}

TEST_F(FilesApi, AClientThatGoesAwayHidesItsPanel) {
    m_panel->answer.reset();
    {
        PanelClients gone(port(), auth(), 1);
        ASSERT_TRUE(eventually([&] { return m_panel->shown.load() == 1; }));
        EXPECT_EQ(m_panel->hidden.load(), 0);
    } // the connection closes
    EXPECT_TRUE(eventually([&] { return m_panel->hidden.load() == 1; }))
        << "the panel of a request no one waits for stays open";

    // The slot is free again. A request sent behind a waiting panel request on the same
    // connection is kept, and answered after it.
    RawClient c(port());
    ASSERT_TRUE(c.send(request_text("GET", "/api/dialog/open?ext=svg", auth())));
    ASSERT_TRUE(eventually([&] { return m_panel->shown.load() == 2; }));
    ASSERT_TRUE(c.send(request_text("GET", "/api/dialog/save", auth())));
    m_panel->reply("/home/u/b.svg");
    ASSERT_TRUE(eventually([&] { return m_panel->shown.load() == 3; }));
    m_panel->reply("/home/u/c.png");
    for (const char* want : {"/home/u/b.svg", "/home/u/c.png"}) {
        auto r = c.read_reply();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result_int(), 200);
        EXPECT_EQ(r->body(), want);
    }
    EXPECT_EQ(m_panel->hidden.load(), 1);
}
