// GET /api/data-folder over the real gateway: a data folder that can be written answers so and
// keeps no trace of the check; one that cannot names its path and the reason: the system's, or
// in words for a link that leads to no folder. On a full disk (a small file system in a mount
// namespace of the test's own) the check says so, and the discovery record's check, which
// tries again every second, logs its failure once and its recovery once.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "api/data_folder.hpp"
#include "api/discovery.hpp"
#include "support/page_endpoints.hpp"
#include "util/unique_fd.hpp"

using namespace zl_test;
namespace fs = std::filesystem;

namespace {

class DataFolderRoute : public PageEndpoints {
protected:
    void SetUp() override {
        PageEndpoints::SetUp();
        zelvora_lab::api::data_folder::register_routes();
        m_token = auth();
    }
    fs::path data() const { return home() / ".zelvora-lab"; }
    // The token is read from the discovery file, which the tests take away with its folder.
    std::string status() {
        auto r = fetch(port(), request_text("GET", "/api/data-folder", m_token));
        EXPECT_TRUE(r);
        if (!r)
            return "";
        EXPECT_EQ(r->result_int(), 200);
        EXPECT_EQ((*r)["Content-Type"], "application/json; charset=utf-8");
        return r->body();
    }
    std::string m_token;
};

} // namespace

TEST_F(DataFolderRoute, AFolderThatCanBeWrittenIsMadeWhenMissingAndKeepsNoTraceOfTheCheck) {
    fs::remove_all(data());
    EXPECT_EQ(status(), R"({"path":")" + data().string() + R"(","writable":true})");
    struct stat st {};
    ASSERT_EQ(::stat(data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const auto& e : fs::directory_iterator(data()))
        EXPECT_EQ(e.path().filename(), "api-port.json") << "only the republished discovery file";
}

TEST_F(DataFolderRoute, AFolderThatCannotBeWrittenNamesItsPathAndTheReason) {
    fs::remove_all(data());
    write_file(data(), "a file in the folder's place");
    EXPECT_EQ(status(), R"({"error":"Not a directory","path":")" + data().string() +
                            R"(","writable":false})");
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(status(),
              R"({"error":"could not resolve user home directory","path":null,"writable":false})");
}

// A data folder that is a link to no folder is told as a folder that cannot be written, with
// what the link is in words; the discovery record names it too, and nothing is made at the far
// end of the link.
TEST_F(DataFolderRoute, ALinkThatLeadsToNoFolderIsToldInWords) {
    auto& log = LogCapture::instance();
    const fs::path elsewhere = home() / "elsewhere";
    write_file(home() / "a-file", "not a folder");
    struct Case {
        fs::path target;
        std::string reason;
    } cases[] = {
        {elsewhere, "a link to a missing folder (" + elsewhere.string() + ")"},
        {home() / "a-file", "a link to a file (" + (home() / "a-file").string() + ")"},
        {"/dev/null", "a link to something that is not a folder (/dev/null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        fs::remove_all(data());
        fs::create_symlink(c.target, data());
        EXPECT_EQ(status(), R"({"error":")" + c.reason + R"(","path":")" + data().string() +
                                R"(","writable":false})");
        log.mark();
        EXPECT_FALSE(zelvora_lab::api::token::publish_discovery_file(url(), port(), data()));
        if (log.available()) {
            EXPECT_EQ(log.messages("warn", "zelvora_lab::api::token"),
                      std::vector<std::string>{"api token: create_dir_all failed: " + c.reason});
        }
        EXPECT_FALSE(fs::exists(elsewhere));
    }
    // A link to a folder is the folder.
    fs::remove(data());
    fs::create_directory(elsewhere);
    fs::create_symlink(elsewhere, data());
    EXPECT_EQ(status(), R"({"path":")" + data().string() + R"(","writable":true})");
}

namespace {

std::size_t threads_of_this_process() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

bool write_text(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// Moves this process into a mount namespace of its own, where a mount is seen by no one else:
// as root directly, otherwise inside a user namespace of its own. Only a process of one thread
// can do so for all the threads it starts afterwards.
std::string enter_own_mount_namespace() {
    if (threads_of_this_process() != 1)
        return "the process runs more than one thread";
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace: ") + std::strerror(errno);
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)) ||
            !write_text("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid)))
            return "no user namespace mapping";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts not private: ") + std::strerror(errno);
    return {};
}

// The data folder on a file system of its own, 256 KiB large, filled up on demand.
class FullDisk : public DataFolderRoute {
protected:
    void SetUp() override {
        if (auto why = enter_own_mount_namespace(); !why.empty())
            GTEST_SKIP() << "a small file system of the test's own is not possible here: " << why;
        fs::create_directories(data());
        if (::mount("tmpfs", data().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=256k,mode=0700") != 0)
            GTEST_SKIP() << "tmpfs: " << std::strerror(errno);
        m_mounted = true;
        DataFolderRoute::SetUp();
    }
    void TearDown() override {
        DataFolderRoute::TearDown();
        if (m_mounted)
            (void)::umount2(data().c_str(), MNT_DETACH);
    }
    /// Writes a filler file until the file system is full.
    void fill() {
        zelvora_lab::util::UniqueFd fd(
            ::open((data() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        const std::string block(4096, 'f');
        ssize_t n = 0;
        while ((n = ::write(fd.get(), block.data(), block.size())) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
    }
    /// Makes the discovery record name no process, keeping its length (white space pads it).
    void disown_record() {
        std::string text = read_file(discovery());
        const auto at = text.find("\"pid\":");
        ASSERT_NE(at, std::string::npos) << text;
        auto digits = at + 6;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
            text[digits++] = ' ';
        text[at + 6] = '0';
        zelvora_lab::util::UniqueFd fd(::open(discovery().c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::pwrite(fd.get(), text.data(), text.size(), 0),
                  static_cast<ssize_t>(text.size()));
    }
    bool ours() const {
        auto record = nlohmann::json::parse(read_file(discovery()), nullptr, false);
        return record.is_object() && record.value("pid", 0u) == static_cast<unsigned>(::getpid());
    }
    bool m_mounted = false;
};

// Counts the discovery record's temporary siblings made in `dir` from now on: one per attempt.
class Attempts {
public:
    explicit Attempts(const fs::path& dir) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd)
            (void)::inotify_add_watch(m_fd.get(), dir.c_str(), IN_CREATE);
    }
    int count() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(m_fd.get(), buf, sizeof buf)) > 0;) {
            for (char* at = buf; at < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(at);
                if (ev->len && std::string_view(ev->name).starts_with("api-port.json~"))
                    ++m_count;
                at += sizeof(inotify_event) + ev->len;
            }
        }
        return m_count;
    }

private:
    zelvora_lab::util::UniqueFd m_fd;
    int m_count = 0;
};

template <typename F> bool within(std::chrono::seconds limit, F done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> events(const LogCapture& log, std::string_view msg) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("msg", "") == msg)
            out.push_back(line);
    }
    return out;
}

} // namespace

TEST_F(FullDisk, IsToldAndItsFailingWritesLoggedOnceThenTheirRecovery) {
    auto& log = LogCapture::instance();
    const std::string writable = R"({"path":")" + data().string() + R"(","writable":true})";
    EXPECT_EQ(status(), writable) << "an empty disk takes files";

    fill();
    EXPECT_EQ(status(), R"({"error":"No space left on device","path":")" + data().string() +
                            R"(","writable":false})");

    // The record comes to name no live process (another instance's, say): the check writes it
    // again every second, and fails every time. It is changed in place, at its length, so it
    // leaves no room on the disk.
    log.mark();
    Attempts attempts(data());
    disown_record();
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return attempts.count() >= 3; }));
    if (log.available()) {
        const auto warned = log.messages("warn", "zelvora_lab::api::token");
        ASSERT_EQ(warned.size(), 1u) << "one line, not one a second";
        EXPECT_TRUE(warned[0].starts_with("api token: write tmp failed: ")) << warned[0];
        EXPECT_TRUE(warned[0].ends_with("No space left on device (os error 28)")) << warned[0];
        EXPECT_TRUE(events(log, "discovery file published again").empty());
    }
    EXPECT_FALSE(ours());
    // The page's store writes fail the same way at every change: one line.
    for (int i = 0; i < 3; ++i) {
        auto r = call("PUT", "/api/store?key=k.v1", "value");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result_int(), 500);
        EXPECT_EQ(r->body(), "write: write: No space left on device (os error 28)");
    }
    if (log.available()) {
        EXPECT_EQ(log.messages("error", "zelvora_lab::api::store"),
                  std::vector<std::string>{
                      "api: store: write of k.v1 failed: write: No space left on device (os "
                      "error 28)"});
    }

    // Room again: the record is this server's again, the store writes, and each is told once.
    log.mark();
    fs::remove(data() / "filler");
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return ours(); }));
    EXPECT_EQ(status(), writable);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(call("PUT", "/api/store?key=k.v1", "value")->result_int(), 200);
    if (log.available()) {
        EXPECT_EQ(log.messages("info", "zelvora_lab::api::store"),
                  std::vector<std::string>{"api: store: values are written again (after 3 failed "
                                           "attempts)"});
        ASSERT_TRUE(within(std::chrono::seconds(60),
                           [&] { return !events(log, "discovery file published again").empty(); }));
        const auto told = log.messages("info", "zelvora_lab::api::token");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].starts_with("api token: api-port.json written again (after "))
            << told[0];
        EXPECT_TRUE(log.messages("warn", "zelvora_lab::api::token").empty());
    }
}
