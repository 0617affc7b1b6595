/*
 * Gives tests a folder and environment settings that are undone by destructors, plus whole-file
 * helpers. TempDir hands its folder to remove_tree at the end, and ScopedEnv keeps the earlier
 * value of its variable to put back.
 */
#include "support/temp_env.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zl_test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zl-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Gives the owner full rights again, in case a test took them away and so blocked the removal.
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    remove_tree(m_path);
}

void remove_tree(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        // Only a folder that filled again is worth another try; other failures will not mend.
        if (!ec || ec != std::errc::directory_not_empty)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    // Copied before the change, since setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name))
        m_old = old;
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    // No old value means the variable was unset, which is different from set but empty.
    if (m_old) {
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

} // namespace zl_test
