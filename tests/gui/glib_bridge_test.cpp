// Library messages (GLib, GTK, WebKit) come out as plain records of the host log.
#include <gtest/gtest.h>

#include <glib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "log/log_init.hpp"
#include "shell/gtk/gtk_shell.hpp"

TEST(GlibBridge, MessagesBecomePlainRecordsOfTheirDomain) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The log writes into the pipe at level "info", which lets the warning through and drops the
    // debug message.
    ASSERT_TRUE(zelvora_lab::log_init::init_with(std::string("info"), fds[1]));
    zelvora_lab::shell::install_glib_log_bridge();
    g_log_structured("ZlTestDomain", G_LOG_LEVEL_WARNING, "CODE_FILE", "widget.c", "CODE_LINE",
                     "17", "MESSAGE", "%s", "something odd");
    g_log_structured("ZlTestDomain", G_LOG_LEVEL_DEBUG, "MESSAGE", "%s", "filtered out");
    // The write end has to close before the loop below: read reports the end with 0 once no writer
    // is left, and would otherwise wait for more.
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // One newline means one record, so the debug message left no trace and the text parses as a
    // single JSON value.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    auto line = nlohmann::json::parse(text);
    EXPECT_EQ(line["module"], "log");
    EXPECT_EQ(line["level"], "warn");
    EXPECT_EQ(line["msg"], "something odd");
    EXPECT_EQ(line["fields"]["log.target"], "ZlTestDomain");
    EXPECT_EQ(line["fields"]["log.file"], "widget.c");
    // The line was given as the text "17" and comes out as a number.
    EXPECT_EQ(line["fields"]["log.line"], 17);
}
