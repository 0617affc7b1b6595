// Whole-file reads of state files: links, folders and oversized files are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "util/read_file.hpp"

namespace fs = std::filesystem;
using zelvora_lab::util::read_regular_file;

TEST(ReadRegularFile, ReadsBytesAndRefusesLinksFoldersAndOversizedFiles) {
    fs::path dir = fs::temp_directory_path() / ("zl-read-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The explicit length keeps the bytes after the NUL; without it the string would end after
    // "a".
    std::string bytes("a\0b\xff", 4);
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is read.
    std::ofstream(dir / "f", std::ios::binary) << bytes;
    std::ofstream(dir / "empty");
    // The link leads to a readable file, so a refusal can come only from the link itself.
    fs::create_symlink(dir / "f", dir / "link");
    fs::create_directories(dir / "folder");

    EXPECT_EQ(read_regular_file(dir / "f").value(), bytes);
    EXPECT_EQ(read_regular_file(dir / "empty").value(), "");
    EXPECT_FALSE(read_regular_file(dir / "link"));
    EXPECT_FALSE(read_regular_file(dir / "folder"));
    auto missing = read_regular_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
    // The limit is inclusive: the file's 4 bytes fail against 3 and pass against 4.
    EXPECT_FALSE(read_regular_file(dir / "f", 3));
    EXPECT_TRUE(read_regular_file(dir / "f", 4));
    fs::remove_all(dir);
}
