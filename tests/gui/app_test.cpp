// The real studio under the test tier's X display: its exits and the state files each keeps.
// Every run gets its own temporary HOME and is stopped by its pid.
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

struct Studio {
    fs::path home = fs::temp_directory_path() /
                    ("zl-app-home-" + std::to_string(getpid()) + "-" + std::to_string(std::rand()));
    fs::path data = home / ".zelvora-lab";
    fs::path err = home / "stderr.log";
    pid_t pid = -1;
    bool owns_home = true;

    /// A second instance on the home folder of `first`.
    Studio(const Studio& first, const std::string& log_name)
        : home(first.home), data(first.data), err(first.home / log_name), owns_home(false) {}
    explicit Studio(bool with_recovery_file = true) {
        fs::create_directories(data / "state");
        // "null" holds no scene, so the booting page leaves the file alone: whether it is still
        // there after the exit depends on the host's exit path only, however fast the page boots.
        if (with_recovery_file)
            std::ofstream(data / "state" / "last-known-good.json") << "null";
    }
    ~Studio() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (owns_home)
            zl_test::remove_tree(home);
    }
    void start(std::vector<std::string> args = {}) {
        pid = fork();
        if (pid == 0) {
            setenv("HOME", home.c_str(), 1);
            int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            std::vector<char*> argv{const_cast<char*>(ZL_BINARY_PATH)};
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(ZL_BINARY_PATH, argv.data());
            _exit(127);
        }
    }
    /// The exit code, or -1 when the process has not ended within `limit`.
    int wait_exit(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    /// The render window's X id, once it is visible and the page server has published itself
    /// (up to a minute: a crowded machine takes far longer than a quiet one's second or two).
    /// `other`: a window of another instance on the same display, never taken for this one's.
    std::string window(const std::string& other = "") {
        std::string wid;
        for (int i = 0; i < 1200 && (wid.empty() || !fs::exists(data / "api-port.json")); ++i) {
            std::this_thread::sleep_for(50ms);
            if (wid.empty()) {
                std::string skip = other.empty() ? "" : " | grep -vx " + other;
                wid = run("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                          " --name '^Zelvora Lab$' 2>/dev/null" + skip + " | head -1");
            }
        }
        return wid;
    }
    std::string log() {
        std::ifstream in(err);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

/// Asks the window to close as its title bar's close button would (WM_DELETE_WINDOW).
void request_close(const std::string& wid) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = std::stoul(wid);
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
}

TEST(StudioExit, ClosingTheRenderWindowRemovesBothFilesAndExitsZero) {
    Studio s;
    s.start();
    std::string wid = s.window();
    ASSERT_FALSE(wid.empty()) << s.log();
    ASSERT_TRUE(fs::exists(s.data / "api-port.json")) << s.log();
    request_close(wid);
    EXPECT_EQ(s.wait_exit(60s), 0) << s.log();
    EXPECT_FALSE(fs::exists(s.data / "api-port.json"));
    EXPECT_FALSE(fs::exists(s.data / "state" / "last-known-good.json"));
}

TEST(StudioExit, ClosingWithNeitherFileStillExitsZero) {
    Studio s(false);
    s.start();
    std::string wid = s.window();
    ASSERT_FALSE(wid.empty()) << s.log();
    fs::remove(s.data / "api-port.json");
    request_close(wid);
    EXPECT_EQ(s.wait_exit(60s), 0) << s.log();
}

TEST(StudioExit, QuitRemovesOnlyTheRecoveryFile) {
    Studio s;
    s.start();
    std::string wid = s.window();
    ASSERT_FALSE(wid.empty()) << s.log();
    run("xdotool windowfocus --sync " + wid + " key --clearmodifiers ctrl+q");
    EXPECT_EQ(s.wait_exit(60s), 0) << s.log();
    EXPECT_TRUE(fs::exists(s.data / "api-port.json"));
    EXPECT_FALSE(fs::exists(s.data / "state" / "last-known-good.json"));
}

// A log-out or a service manager's stop (SIGTERM) and Ctrl+C (SIGINT) end the studio as closing
// its render window does: both files go (the discovery file only while it is this instance's)
// and the code is 0. A headless run so stopped has not finished its sweep: 1, and the log says
// why.
TEST(StudioExit, TermAndInterruptEndAsClosingTheWindowDoes) {
    struct Case {
        int signal;
        const char* name;
        bool foreign_record; // the discovery file names another live instance by then
        bool headless;
    } cases[] = {{SIGTERM, "SIGTERM", false, false},
                 {SIGINT, "SIGINT", false, false},
                 {SIGTERM, "SIGTERM", true, false},
                 {SIGTERM, "SIGTERM", false, true},
                 {SIGINT, "SIGINT", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.foreign_record ? ", another instance's record" : "") +
                     (c.headless ? ", headless" : ""));
        Studio s;
        if (c.headless)
            s.start({"--headless"});
        else
            s.start();
        ASSERT_FALSE(s.window().empty()) << s.log();
        ASSERT_TRUE(fs::exists(s.data / "api-port.json")) << s.log();
        const fs::path discovery = s.data / "api-port.json";
        std::string foreign = nlohmann::json{{"pid", getpid()}, {"port", 1}}.dump();
        if (c.foreign_record) {
            // Put in place whole, so the instance never reads a part of it.
            std::ofstream(s.data / "other.json") << foreign;
            fs::rename(s.data / "other.json", discovery);
        }
        ASSERT_EQ(kill(s.pid, c.signal), 0);
        EXPECT_EQ(s.wait_exit(30s), c.headless ? 1 : 0) << s.log();
        EXPECT_FALSE(fs::exists(s.data / "state" / "last-known-good.json"));
        if (c.foreign_record) {
            std::ifstream in(discovery);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), foreign);
        } else {
            EXPECT_FALSE(fs::exists(discovery));
        }
        const std::string said =
            c.headless ? "--headless: " + std::string(c.name) +
                             " received before any calibration-sweep-complete event; exiting 1"
                       : std::string(c.name) + " received: exiting as on closing the render window";
        EXPECT_NE(s.log().find(said), std::string::npos) << s.log();
    }
}

/// The pid the discovery file names, or -1.
long discovery_pid(const fs::path& data) {
    std::ifstream in(data / "api-port.json");
    auto record = nlohmann::json::parse(in, nullptr, false);
    return record.is_object() && record["pid"].is_number() ? record["pid"].get<long>() : -1;
}

bool names_within(const fs::path& data, pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (discovery_pid(data) != pid) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(StudioDiscovery, TheFirstInstanceIsFoundAgainWhenTheSecondClosesFirst) {
    Studio a;
    a.start();
    std::string wid_a = a.window();
    ASSERT_FALSE(wid_a.empty()) << a.log();
    Studio b(a, "stderr-b.log");
    b.start();
    ASSERT_TRUE(names_within(b.data, b.pid, 60s)) << b.log();
    std::string wid_b = b.window(wid_a);
    ASSERT_FALSE(wid_b.empty()) << b.log();
    request_close(wid_b);
    EXPECT_EQ(b.wait_exit(60s), 0) << b.log();
    EXPECT_TRUE(names_within(a.data, a.pid, 30s)) << a.log();
    request_close(wid_a);
    EXPECT_EQ(a.wait_exit(60s), 0) << a.log();
    EXPECT_FALSE(fs::exists(a.data / "api-port.json"));
}

TEST(StudioExit, HeadlessTimeoutExitsOneAndKeepsTheFiles) {
    Studio s;
    s.start({"--headless", "--headless-timeout-sec", "2"});
    auto t0 = std::chrono::steady_clock::now();
    int code = s.wait_exit(60s);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(code, 1) << s.log();
    EXPECT_GE(took, 2s);
    std::string log = s.log();
    EXPECT_NE(log.find("--headless: window kept visible (WebView load fails off-screen on macOS)"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("--headless timeout: no calibration-sweep-complete event in 2 sec; exiting 1"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("calibration=sweep&autorun=1&mode=system-path&clicks=5&matrix=default"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(s.data / "api-port.json"));
    EXPECT_TRUE(fs::exists(s.data / "state" / "last-known-good.json"));
}

} // namespace
