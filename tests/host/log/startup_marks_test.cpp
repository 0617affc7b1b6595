/*
 * Checks reading a process's start time from a stat line, with nullopt for malformed lines, and
 * the time elapsed since that start.
 */
#include "log/startup_marks.hpp"

#include <gtest/gtest.h>
#include <string>

namespace sm = zelvora_lab::startup_marks;

namespace {

// A stat line with `comm` as the command name and the start time 424242 in field 22.
std::string stat_line(const std::string& comm) {
    std::string s = "4711 (" + comm + ") S";
    // Each filler field holds its own number, so a reader one field short returns 21, not 424242.
    for (int field = 4; field <= 21; ++field)
        s += " " + std::to_string(field);
    return s + " 424242 1000 2000\n";
}

} // namespace

TEST(StartupMarks, StartTimeIsReadPastTheCommandNameWhateverItHolds) {
    // Only counting from the last parenthesis finds field 22 for all of these.
    for (const char* comm : {"zelvora-lab", "a b c", "x) (y", ")", "web ) 5 6 7"})
        EXPECT_EQ(sm::start_ticks_of_stat(stat_line(comm)), 424242u) << comm;
    EXPECT_EQ(sm::start_ticks_of_stat("4711 (short) S 1 2 3"), std::nullopt);
    EXPECT_EQ(sm::start_ticks_of_stat("no parenthesis 1 2 3"), std::nullopt);
    std::string bad = stat_line("zl");
    // Leading digits must not pass as 42.
    bad.replace(bad.find("424242"), 6, "42x242");
    EXPECT_EQ(sm::start_ticks_of_stat(bad), std::nullopt);
}

TEST(StartupMarks, TimeSinceStartIsPositiveAndGrows) {
    double a = sm::since_process_start_ms();
    double b = sm::since_process_start_ms();
    EXPECT_GT(a, 0);
    EXPECT_GE(b, a);
}
