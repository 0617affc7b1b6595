// Byte channels over a pipe (framing, drop on full, a reader that went away) and the permission
// check of page calls (window label, our exact origin and port, the command).
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "app/config.hpp"
#include "shell/byte_channel.hpp"
#include "shell/permission.hpp"

namespace {

using zelvora_lab::shell::PipeChannel;

std::vector<std::uint8_t> read_all(int fd, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, out.data() + got, n - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

TEST(PipeChannel, FramesAreLengthPrefixedAndAFullPipeDropsWholeFrames) {
    auto ch = PipeChannel::create("c1", 65536);
    ASSERT_TRUE(ch);
    auto& c = **ch;
    int fd = c.take_read_fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(c.take_read_fd(), -1); // handed out once
    std::vector<std::uint8_t> frame(10000, 0xab);
    std::size_t fit = c.capacity() / (frame.size() + 4);
    for (std::size_t i = 0; i < fit + 3; ++i) c.send(frame);
    EXPECT_EQ(c.sent(), fit);
    EXPECT_EQ(c.dropped(), 3u);
    // What is in the pipe is exactly `fit` whole frames.
    auto bytes = read_all(fd, fit * (frame.size() + 4));
    ASSERT_EQ(bytes.size(), fit * (frame.size() + 4));
    for (std::size_t i = 0; i < fit; ++i) {
        const std::uint8_t* p = bytes.data() + i * (frame.size() + 4);
        EXPECT_EQ(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24), 10000);
        EXPECT_EQ(p[4], 0xab);
    }
    // Room again: sends go through; an empty frame is a bare length.
    EXPECT_TRUE(c.send({}));
    EXPECT_EQ(read_all(fd, 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // A frame larger than the whole pipe can never fit.
    EXPECT_FALSE(c.send(std::vector<std::uint8_t>(c.capacity(), 1)));
    close(fd);
    // The reader went away: the frame is dropped, the process lives on.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(c.send(frame));
}

TEST(Permission, OurWindowsOurOriginAndPortOnly) {
    auto cfg = zelvora_lab::app::build_config();
    ASSERT_TRUE(cfg);
    const std::string ours = "http://127.0.0.1:40123";
    struct Case {
        const char* window;
        const char* origin;
        const char* permission;
        bool allowed;
    } cases[] = {
        {"main", "http://127.0.0.1:40123", "allow-open-url", true},
        {"controls", "http://127.0.0.1:40123", "allow-close-controls-window", true},
        {"controls", "http://localhost:40123", "allow-get-api-token", true},
        {"main", "http://127.0.0.1:40123", "core:event:default", true},
        {"main", "http://127.0.0.1:40124", "allow-open-url", false}, // another local server
        {"main", "http://localhost:8080", "allow-open-url", false},
        {"main", "https://127.0.0.1:40123", "allow-open-url", false},
        {"main", "http://example.org", "allow-open-url", false},
        {"main", "", "allow-open-url", false},
        {"other", "http://127.0.0.1:40123", "allow-open-url", false},
        {"Main", "http://127.0.0.1:40123", "allow-open-url", false},
        {"main", "http://127.0.0.1:40123", "allow-format-disk", false},
    };
    for (const auto& c : cases) {
        auto r = zelvora_lab::shell::check_permission(*cfg, ours, c.window, c.origin, c.permission, "command x");
        EXPECT_EQ(!r.has_value(), c.allowed) << c.window << " " << c.origin << " " << c.permission;
        if (r) {
            EXPECT_TRUE(r->starts_with("command x not allowed on window ")) << *r;
        }
    }
    // Before the server's origin is known nothing is allowed.
    EXPECT_TRUE(zelvora_lab::shell::check_permission(*cfg, "", "main", "http://127.0.0.1:40123",
                                                     "allow-open-url", "command open_url"));
}

TEST(Permission, OriginOfAnAddress) {
    using zelvora_lab::shell::origin_of;
    EXPECT_EQ(origin_of("http://127.0.0.1:40123/index.html?window=controls"), "http://127.0.0.1:40123");
    EXPECT_EQ(origin_of("HTTP://LocalHost:8080#x"), "http://localhost:8080");
    EXPECT_EQ(origin_of("http://user@127.0.0.1:40123/"), "");
    EXPECT_EQ(origin_of("about:blank"), "");
}

} // namespace
