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
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

struct Piece {
    std::uint32_t length;
    bool first, last;
    std::uint8_t byte0;
};

/// Reads `n` pieces from the pipe.
std::vector<Piece> read_pieces(int fd, std::size_t n) {
    std::vector<Piece> out;
    for (std::size_t i = 0; i < n; ++i) {
        auto head = read_all(fd, 4);
        if (head.size() < 4)
            break;
        std::uint32_t h =
            head[0] | (head[1] << 8) | (head[2] << 16) | (std::uint32_t(head[3]) << 24);
        std::uint32_t len = h & 0x3fffffff;
        auto body = read_all(fd, len);
        out.push_back({len, (h & PipeChannel::k_first) != 0, (h & PipeChannel::k_last) != 0,
                       body.empty() ? std::uint8_t(0) : body[0]});
    }
    return out;
}

TEST(PipeChannel, FramesGoOutAsWholePiecesAndAFullPipeDropsAndCounts) {
    auto ch = PipeChannel::create("c1", 65536);
    ASSERT_TRUE(ch);
    auto& c = **ch;
    int fd = c.take_read_fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(c.take_read_fd(), -1); // handed out once

    // A frame above one piece is split; an empty frame is a bare header.
    std::vector<std::uint8_t> big(10000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i / 4092 + 1);
    EXPECT_TRUE(c.send(big));
    EXPECT_TRUE(c.send({}));
    auto p = read_pieces(fd, 4);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].length, 4092u);
    EXPECT_TRUE(p[0].first);
    EXPECT_FALSE(p[0].last);
    EXPECT_EQ(p[1].byte0, 2);
    EXPECT_FALSE(p[1].first || p[1].last);
    EXPECT_EQ(p[2].length, 10000u - 2 * 4092u);
    EXPECT_TRUE(p[2].last);
    EXPECT_EQ(p[3].length, 0u);
    EXPECT_TRUE(p[3].first && p[3].last);

    // Fill the pipe with 1 KB frames until one is refused: what is in the pipe is whole pieces.
    std::vector<std::uint8_t> frame(1024, 0xab);
    std::size_t sent = 0;
    while (c.send(frame))
        ++sent;
    EXPECT_EQ(c.dropped(), 1u);
    EXPECT_FALSE(c.send(big)); // no room: dropped, and no piece of it is written
    EXPECT_EQ(c.dropped(), 2u);
    auto back = read_pieces(fd, sent);
    ASSERT_EQ(back.size(), sent);
    for (const auto& piece : back) {
        EXPECT_EQ(piece.length, 1024u);
        EXPECT_TRUE(piece.first && piece.last);
        EXPECT_EQ(piece.byte0, 0xab);
    }
    EXPECT_EQ(c.sent(), sent + 2);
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
        auto r = zelvora_lab::shell::check_permission(*cfg, ours, c.window, c.origin, c.permission,
                                                      "command x");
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
    EXPECT_EQ(origin_of("http://127.0.0.1:40123/index.html?window=controls"),
              "http://127.0.0.1:40123");
    EXPECT_EQ(origin_of("HTTP://LocalHost:8080#x"), "http://localhost:8080");
    EXPECT_EQ(origin_of("http://user@127.0.0.1:40123/"), "");
    EXPECT_EQ(origin_of("about:blank"), "");
}

} // namespace
