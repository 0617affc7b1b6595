// The table of the pages' byte channels: held until the page has opened a channel and a command
// has taken it, then only by its users; a window's new page or end forgets its channels.
#include <gtest/gtest.h>

#include <unistd.h>

#include "shell/channel_table.hpp"

namespace {

using zelvora_lab::shell::ChannelTable;
using Use = ChannelTable::Use;

TEST(ChannelTable, HeldUntilOpenedAndTakenThenTheLastUserEndsTheStream) {
    ChannelTable table;
    auto taken = table.get("main", "c1", Use::hand);
    ASSERT_TRUE(taken);
    const auto* first = taken->get();
    taken->reset(); // the command let go before the page opened the stream: still held
    auto opened = table.get("main", "c1", Use::open);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->get(), first);
    int fd = (*opened)->take_read_fd();
    ASSERT_GE(fd, 0);
    // Opened and taken: the table holds it no more, so its last user closes the pipe.
    auto user = table.get("main", "c1", Use::hand);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->get(), first);
    opened->reset();
    user->reset();
    char byte = 0;
    EXPECT_EQ(::read(fd, &byte, 1), 0); // the stream ended
    ::close(fd);
}

TEST(ChannelTable, AWindowsChannelsAndAClosedOneAreForgotten) {
    ChannelTable table;
    auto a = table.get("main", "c1", Use::hand);
    auto b = table.get("controls", "c1", Use::hand);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->get(), b->get()); // one id in two windows is two channels
    table.drop_window("main");
    auto again = table.get("main", "c1", Use::hand);
    ASSERT_TRUE(again);
    EXPECT_NE(again->get(), a->get());
    EXPECT_EQ(table.get("controls", "c1", Use::hand)->get(), b->get());
    table.close("controls", "c1");
    EXPECT_NE(table.get("controls", "c1", Use::hand)->get(), b->get());
}

} // namespace
