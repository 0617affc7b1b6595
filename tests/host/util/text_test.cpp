// The two trims of outside text: ASCII blanks only, and Unicode white space.
#include <gtest/gtest.h>

#include "util/text.hpp"

using namespace zelvora_lab;

// Both trims work on the ends alone, so blanks inside "a \t b" stay. Line breaks tell them apart:
// "x\r\n" is unchanged by the ASCII trim and becomes "x" in the Unicode one.
TEST(Trim, AsciiBlanksAreSpaceAndTabOnlyUnicodeSpaceIsWider) {
    struct Case {
        std::string_view in, ascii, unicode;
    } cases[] = {
        {"", "", ""},
        {" \t ", "", ""},
        {"\t Bearer x \t", "Bearer x", "Bearer x"},
        {"a \t b", "a \t b", "a \t b"},
        {"x\r\n", "x\r\n", "x"},
        {"\nx", "\nx", "x"},
        {"\v\fx", "\v\fx", "x"},
        {"\xC2\xA0x\xE3\x80\x80", "\xC2\xA0x\xE3\x80\x80", "x"},
        {" \xC2\xA0x ", "\xC2\xA0x", "x"},
        {"\x01x", "\x01x", "\x01x"},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control characters, so a failing input can be read in the message.
        EXPECT_EQ(util::trim_ascii_blanks(c.in), c.ascii)
            << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(util::trim_unicode(c.in), c.unicode) << testing::PrintToString(std::string(c.in));
    }
}
