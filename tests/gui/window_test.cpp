// The real host under the test tier's X display: the render window opens as configured.
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Returns what a shell command wrote to stdout, final newline included. The exit status from
// pclose is dropped, so a command that fails or finds nothing usually gives an empty string, and
// callers judge by the text alone.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

} // namespace

TEST(RenderWindow, OpensAt1400x900TitledZelvoraLab) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the gui tier runs under xvfb-run";
    auto home =
        std::filesystem::temp_directory_path() / ("zl-gui-home-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    pid_t pid = fork();
    // HOME is changed in the child only, so the app starts with a fresh home while the test keeps
    // its own. execl returns only on failure; _exit then ends the child without running the test
    // process's exit handlers a second time.
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        execl(ZL_BINARY_PATH, ZL_BINARY_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string wid;
    for (int i = 0; i < 600 && wid.empty(); ++i) { // up to 60 s on a loaded machine
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wid = run("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                  " --name '^Zelvora Lab$' 2>/dev/null | head -1");
        while (!wid.empty() && (wid.back() == '\n'))
            wid.pop_back();
    }
    ASSERT_FALSE(wid.empty()) << "no visible window titled Zelvora Lab";
    // The window may show before it takes its size: read it until it has, or for 30 s.
    std::string info;
    for (int i = 0; i < 300; ++i) {
        info = run("xwininfo -id " + wid);
        if (info.find("Width: 1400") != std::string::npos &&
            info.find("Height: 900") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The loop also ends when its tries run out, so the size is checked again here, with the last
    // xwininfo output shown on failure.
    EXPECT_NE(info.find("Width: 1400"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 900"), std::string::npos) << info;
    EXPECT_EQ(run("xdotool getwindowname " + wid), "Zelvora Lab\n");

    const char* artifacts = std::getenv("ZL_ARTIFACTS");
    std::filesystem::path dir = artifacts ? artifacts : "test-artifacts";
    std::filesystem::create_directories(dir);
    auto shot = dir / "render-window.png";
    run("import -window root " + shot.string() + " 2>/dev/null");
    EXPECT_TRUE(std::filesystem::exists(shot));
    // The size check only rules out an empty or stub file; what the picture shows is not compared.
    EXPECT_GT(std::filesystem::file_size(shot), 100u);

    kill(pid, SIGTERM);
    int status = 0;
    // Waiting reaps the child and makes sure it has ended before its home directory is removed.
    waitpid(pid, &status, 0);
    zl_test::remove_tree(home);
}
