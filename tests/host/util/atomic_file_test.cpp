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

#include "support/temp_env.hpp"
#include "util/atomic_file.hpp"

using namespace zl_test;
namespace fs = std::filesystem;

TEST(AtomicFile, ConcurrentWritersOfOneTargetEachWriteWhole) {
    TempDir dir;
    fs::path target = dir.path() / "value";
    std::vector<std::string> values;
    for (int i = 0; i < 50; ++i)
        values.push_back(std::string(4096 + 131 * i, static_cast<char>('A' + i % 26)));
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (auto& v : values)
        writers.emplace_back([&, v] {
            if (zelvora_lab::util::write_file_atomic(target, v, 0600))
                ++failures;
        });
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    std::string got = read_file(target);
    EXPECT_NE(std::find(values.begin(), values.end(), got), values.end());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AWriteCutShortKeepsTheOldFileAndLeavesNoSibling) {
    TempDir dir;
    fs::path target = dir.path() / "result.md";
    write_file(target, "old result");
    // The file-size limit makes write(2) fail part-way (EFBIG), as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto hidden =
        zelvora_lab::util::write_file_atomic_hidden(target, std::string(100000, 'n'), 0644);
    auto plain = zelvora_lab::util::write_file_atomic(target, std::string(100000, 'n'), 0600);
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
