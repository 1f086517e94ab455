#include "common/text.h"

#include <gtest/gtest.h>

namespace st {
namespace {

TEST(Text, Latin1AndUtf8) {
    EXPECT_EQ(latin1_to_utf8("A\xB0"
                             "C"),
              "A\xC2\xB0"
              "C");
    EXPECT_EQ(latin1_to_utf8(std::string("\0\x7F\x80\xFF", 4)), std::string("\0\x7F\xC2\x80\xC3\xBF", 6));
    EXPECT_EQ(hex_dump(std::string("\x00\x7A\xFF", 3)), "00 7A FF");
    EXPECT_EQ(printable(std::string("a\r\0", 3)), "a<13><0>");
}

TEST(Text, LogEntriesSplitLikeTheLogShowsThem) {
    using V = std::vector<std::string>;
    EXPECT_EQ(entry_lines("OK"), V{"OK"});
    EXPECT_EQ(entry_lines("OK\r\n"), (V{"OK", ""}));
    EXPECT_EQ(entry_lines("a\rb\nc\r\nd"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(entry_lines(""), V{""});
    EXPECT_EQ(terminal_safe("a\tb"), "a\tb");
    EXPECT_EQ(terminal_safe("\x1B[2J"), "\xEF\xBF\xBD[2J");
    EXPECT_EQ(terminal_safe(std::string("x\0y", 3)), "x\xEF\xBF\xBDy");
}

TEST(Text, TerminalSafeReplacesEveryControlCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string line;
        std::string shown;
    } cases[] = {
        {"plain", "plain"},
        {"tab\tstays", "tab\tstays"},
        {"del\x7F", "del" + r},
        // device bytes 0x80..0x9F arrive as C1 controls; 0x9B is the
        // single-character CSI that terminals act on
        {latin1_to_utf8("\x9B"
                        "31mred"),
         r + "31mred"},
        {latin1_to_utf8("a\x80z\x9F"), "a" + r + "z" + r},
        // printable characters around them stay
        {latin1_to_utf8("\xA0\xB0\xFC"), "\xC2\xA0\xC2\xB0\xC3\xBC"},
        {"\xE2\x80\x93 dash", "\xE2\x80\x93 dash"},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal_safe(c.line), c.shown) << c.line;
}

}  // namespace
}  // namespace st
