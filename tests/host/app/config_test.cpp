/*
 * Pins down the start-up configuration: identity, main window, content policy and the permissions
 * granted to the windows. The permission tests build the expected names from host_command_names
 * and permission_name, so the command list and the grant are held together. Separate tests cover
 * the matching of origins against patterns and the stack size of a thread started by
 * run_on_thread_with_stack.
 */
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "app/startup.hpp"

#include <pthread.h>

using namespace zelvora_lab::app;
using zelvora_lab::shell::origin_matches;
using zelvora_lab::shell::permission_name;

TEST(Config, IdentityWindowAndPolicy) {
    auto cfg = build_config();
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->product_name, "Zelvora Lab");
    EXPECT_EQ(cfg->identifier, "com.zelvora.lab");
    EXPECT_EQ(cfg->version, "3.3.0");
    // RGBA takes four bytes per pixel, so 4096 bytes make 1024 pixels, enough for a 32 by 32 icon.
    EXPECT_EQ(cfg->window_icon_rgba.size(), 4096u);
    ASSERT_EQ(cfg->windows.size(), 1u);
    const auto& w = cfg->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "about:blank");
    EXPECT_EQ(w.title, "Zelvora Lab");
    EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height),
              std::make_tuple(1400, 900, 900, 600));
    EXPECT_FALSE(w.centered);
    EXPECT_FALSE(w.fullscreen);
    EXPECT_TRUE(w.fullscreen_keys);
    EXPECT_EQ(cfg->content_security_policy,
              "default-src 'self' blob: data:; script-src 'self' blob:; worker-src 'self' blob:; "
              "media-src 'self' blob: data: mediastream:; img-src 'self' data: blob:; "
              "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost; "
              "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
}

TEST(Config, PermissionsGrantEveryOwnCommandToBothWindows) {
    auto cfg = build_config();
    ASSERT_TRUE(cfg);
    // A command added to the list or taken from it must change this number too.
    ASSERT_EQ(host_command_names().size(), 16u);
    ASSERT_EQ(cfg->grants.size(), 1u);
    const auto& g = cfg->grants[0];
    EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "controls"}));
    for (const auto& cmd : host_command_names()) {
        auto allow = permission_name("allow", cmd);
        EXPECT_NE(std::find(g.permissions.begin(), g.permissions.end(), allow), g.permissions.end())
            << allow;
    }
    // The name is the prefix, a hyphen and the command with its underscores turned into hyphens.
    EXPECT_EQ(permission_name("allow", "list_audio_input_devices"),
              "allow-list-audio-input-devices");
    EXPECT_EQ(permission_name("deny", "open_url"), "deny-open-url");
}

TEST(Config, PermissionsHoldOnlyWhatIsChecked) {
    // Every command's own name, and the three operation groups the shell checks: unknown
    // commands, page events and window operations.
    auto cfg = build_config();
    ASSERT_TRUE(cfg);
    std::vector<std::string> want;
    for (const auto& cmd : host_command_names())
        want.push_back(permission_name("allow", cmd));
    for (const char* group : {"core:app:default", "core:event:default", "core:window:default"})
        want.emplace_back(group);
    // Comparing the whole list rejects extra permissions as well as missing ones, and fixes the
    // order: commands first, then the groups.
    EXPECT_EQ(cfg->grants[0].permissions, want);
}

TEST(Config, OriginPatterns) {
    // The star stands for a port of digits. An empty port, "80x" and the six digits 123456 fail,
    // as do another scheme and a longer host that merely begins with 127.0.0.1.
    struct {
        const char* pattern;
        const char* origin;
        bool match;
    } cases[] = {
        {"http://127.0.0.1:*", "http://127.0.0.1:5173", true},
        {"http://127.0.0.1:*", "http://127.0.0.1:1", true},
        {"http://localhost:*", "http://localhost:65535", true},
        {"http://127.0.0.1:*", "http://127.0.0.1:", false},
        {"http://127.0.0.1:*", "http://127.0.0.1:80x", false},
        {"http://127.0.0.1:*", "http://127.0.0.1.evil.com:80", false},
        {"http://127.0.0.1:*", "https://127.0.0.1:80", false},
        {"http://localhost:*", "http://localhost:123456", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(origin_matches(c.pattern, c.origin), c.match) << c.pattern << " " << c.origin;
    }
}

TEST(Startup, ContextThreadHasEightMebibyteStack) {
    std::size_t seen = 0;
    // seen is captured by reference and read right after the call, so the helper must have
    // finished the thread before it returns.
    auto r = run_on_thread_with_stack(k_context_stack_bytes, [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_GE(seen, k_context_stack_bytes);
    // The system may give a little more than was asked for, so anything less than one mebibyte on
    // top is accepted.
    EXPECT_LT(seen, k_context_stack_bytes + 1024 * 1024);
}
