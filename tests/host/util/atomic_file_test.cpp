// The whole-file writers under concurrent writes of one target and under a write cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_env.hpp"
#include "util/atomic_file.hpp"

using namespace zl_test;
namespace fs = std::filesystem;

// Fifty threads write values of different lengths, from 4096 to 10515 bytes, each made of one
// repeated letter. A file mixed from two writers, or cut short, would therefore match none of
// them.
TEST(AtomicFile, ConcurrentWritersOfOneTargetEachWriteWhole) {
    TempDir dir;
    fs::path target = dir.path() / "value";
    std::vector<std::string> values;
    for (int i = 0; i < 50; ++i)
        values.push_back(std::string(4096 + 131 * i, static_cast<char>('A' + i % 26)));
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    // The value is copied into the thread; target and the counter are shared by reference and
    // outlive the joins.
    for (auto& v : values)
        writers.emplace_back([&, v] {
            // The writer returns an error when it fails, so a true result counts as a failure.
            if (zelvora_lab::util::write_file_atomic(target, v, 0600))
                ++failures;
        });
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    std::string got = read_file(target);
    EXPECT_NE(std::find(values.begin(), values.end(), got), values.end());
    // One entry means that the target is there and no temporary sibling is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AWriteCutShortKeepsTheOldFileAndLeavesNoSibling) {
    TempDir dir;
    fs::path target = dir.path() / "result.md";
    write_file(target, "old result");
    // The file-size limit makes write(2) fail part-way (EFBIG), as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process; once ignored, the write returns EFBIG
    // instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again. Both writes of 100000 bytes run
    // past 4096.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto hidden =
        zelvora_lab::util::write_file_atomic_hidden(target, std::string(100000, 'n'), 0644);
    auto plain = zelvora_lab::util::write_file_atomic(target, std::string(100000, 'n'), 0600);
    // The limit covers the whole process, so it is lifted before the checks, whose output may go
    // to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    for (const auto& err : {hidden, plain}) {
        ASSERT_TRUE(err);
        EXPECT_EQ(err->stage, zelvora_lab::util::AtomicWriteError::Stage::write_tmp);
        EXPECT_TRUE(err->text.starts_with("write: File too large")) << err->text;
    }
    EXPECT_EQ(read_file(target), "old result");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    ASSERT_FALSE(zelvora_lab::util::write_file_atomic_hidden(target, "new result", 0644));
    EXPECT_EQ(read_file(target), "new result");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, StraySiblingsOfDeadWritersGoThoseOfLiveOnesStay) {
    TempDir dir;
    pid_t child = ::fork();
    // _exit skips the exit handlers and stream buffers copied from the parent.
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // Until it is reaped, an ended child still occupies its pid, and would not count as gone.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string live_other = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        // The first flag is for the write of "k", which clears dead siblings of that target alone;
        // the second is for the later sweep of the whole folder.
        bool gone_after_write, gone_after_sweep;
    } cases[] = {
        {"k~" + dead + "-3.tmp", true, true},         {".k~" + dead + "-4.tmp", true, true},
        {"k~" + live_other + "-1.tmp", false, false}, {"k~" + self + "-9.tmp", false, false},
        {"ka~" + dead + "-1.tmp", false, true}, // another target's sibling
        {"k~a~" + dead + "-1.tmp", false, true},      {"k~x-1.tmp", false, false},
        {"k~" + dead + ".tmp", false, false},         {"k.tmp", false, false},
    };
    for (const auto& c : cases)
        write_file(dir.path() / c.name, "partial");

    ASSERT_FALSE(zelvora_lab::util::write_file_atomic(dir.path() / "k", "whole", 0600));
    EXPECT_EQ(read_file(dir.path() / "k"), "whole");
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(dir.path() / c.name), !c.gone_after_write) << c.name;

    // The write already took the two dead siblings of "k", so the sweep finds two more, "ka~" and
    // "k~a~". Names without a numeric pid or without a counter do not match and stay.
    EXPECT_EQ(zelvora_lab::util::remove_stray_siblings_in(dir.path()), 2u);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(dir.path() / c.name), !c.gone_after_sweep) << c.name;
    EXPECT_TRUE(fs::exists(dir.path() / "k"));
}
