#pragma once
// Temporary folders, small file helpers and scoped environment variables for tests.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zl_test {

/// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// Removes `path` and everything in it, never throwing. A child process that outlives its parent
/// for a moment (a webview helper finishing its caches) may still be adding files, so a removal
/// that leaves something behind is tried again for up to five seconds.
void remove_tree(const std::filesystem::path& path);

/// Writes `bytes` to `path`, creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

/// Sets an environment variable (or unsets it, for nullopt) and restores it on destruction.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace zl_test
