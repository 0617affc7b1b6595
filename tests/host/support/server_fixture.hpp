#pragma once
// A started page server over a frontend root of its own, with HOME pointing at a fresh folder,
// both removed afterwards. Also a capture of the host's log lines.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace zl_test {

/// A frontend root with the page files the tests ask for, HOME at `home()`, and a started server.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path root() const { return m_dir.path() / "root"; }
    std::filesystem::path home() const { return m_dir.path() / "home"; }
    std::filesystem::path discovery() const { return home() / ".zelvora-lab" / "api-port.json"; }
    std::uint16_t port() const { return m_port; }
    std::string url() const { return m_url; }
    /// The API token, as the discovery file publishes it.
    std::string token() const;
    /// "Authorization: Bearer <token>\r\n".
    std::string auth() const { return "Authorization: Bearer " + token() + "\r\n"; }

private:
    TempDir m_dir;
    std::optional<ScopedEnv> m_home;
    std::uint16_t m_port = 0;
    std::string m_url;
};

/// Log lines of this process, captured from the first use on (at the default filter). When a
/// logger was installed before, nothing can be captured and `available()` is false.
class LogCapture {
public:
    static LogCapture& instance();
    bool available() const { return m_fd >= 0; }
    /// Marks the current end; `lines()` then returns what was logged after it.
    void mark();
    std::vector<std::string> lines() const;
    /// The messages of those lines at `level` from the log target `target`, in order.
    std::vector<std::string> messages(std::string_view level, std::string_view target) const;

private:
    LogCapture();
    int m_fd = -1;
    std::filesystem::path m_path;
    std::size_t m_mark = 0;
};

} // namespace zl_test
