// The state-file writer under concurrent writes of one target.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
