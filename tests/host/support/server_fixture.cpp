/*
 * Starts a server for a test inside a temporary folder, and reads the process's log back from a
 * file. SetUp writes the page, redirects HOME and starts the server; token() then reads what the
 * server published under that HOME. LogCapture hands one descriptor to the logger and keeps it for
 * reading: mark() stores the file's size, lines() reads from there on, and messages() filters
 * those lines as JSON.
 */
#include "support/server_fixture.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "log/log_init.hpp"
#include "server/static_server.hpp"

namespace zl_test {

void ServerTest::SetUp() {
    write_file(root() / "index.html", "<!doctype html><title>t</title>");
    std::filesystem::create_directories(home());
    // HOME has to change before the start, because the discovery file is looked for under home().
    m_home.emplace("HOME", home().string());
    auto started = zelvora_lab::static_server::start(root(), std::nullopt);
    ASSERT_TRUE(started) << started.error();
    m_port = started->port;
    m_url = started->url;
}

void ServerTest::TearDown() {
    m_home.reset();
}

std::string ServerTest::token() const {
    // With exceptions off, a missing or malformed file parses to a value that is not an object,
    // which gives an empty token.
    auto record = nlohmann::json::parse(read_file(discovery()), nullptr, false);
    return record.is_object() && record.contains("token") ? record["token"].get<std::string>()
                                                          : std::string();
}

LogCapture& LogCapture::instance() {
    static LogCapture capture;
    return capture;
}

LogCapture::LogCapture() {
    m_path = std::filesystem::temp_directory_path() /
             ("zl-test-log-" + std::to_string(::getpid()) + ".jsonl");
    // O_APPEND puts each write at the end of the file, whatever offset the descriptor has.
    int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (!zelvora_lab::log_init::init_with(std::nullopt, fd)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    // The file stays open for the logger; its name is not needed once open.
    ::unlink(m_path.c_str());
}

void LogCapture::mark() {
    if (m_fd >= 0)
        m_mark = static_cast<std::size_t>(::lseek(m_fd, 0, SEEK_END));
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    if (m_fd < 0)
        return out;
    off_t end = ::lseek(m_fd, 0, SEEK_END);
    std::string text(static_cast<std::size_t>(end) - m_mark, '\0');
    // pread takes its own offset, so reading from the mark does not move the descriptor's.
    ssize_t n = ::pread(m_fd, text.data(), text.size(), static_cast<off_t>(m_mark));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t nl = text.find('\n', i);
        // A last line without a newline is still returned.
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(i, nl - i));
        i = nl + 1;
    }
    return out;
}

std::vector<std::string> LogCapture::messages(std::string_view level,
                                              std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j["level"] == level && j["fields"].value("log.target", "") == target)
            out.push_back(j["msg"]);
    }
    return out;
}

} // namespace zl_test
