/*
 * Checks the text helpers that widen Latin-1 to UTF-8, split log entries into lines and turn bytes
 * into hex digits and back.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace st {
namespace {

// A byte from 0x80 up becomes two, 0xFF giving C3 BF; lower ones, NUL included, stay single.
TEST(Text, Latin1AndUtf8) {
    EXPECT_EQ(latin1_to_utf8("A\xB0"
                             "C"),
              "A\xC2\xB0"
              "C");
    EXPECT_EQ(latin1_to_utf8(std::string("\0\x7F\x80\xFF", 4)), std::string("\0\x7F\xC2\x80\xC3\xBF", 6));
}

// CR, LF and the pair CR LF each count as one break. A break at the end leaves an empty last line,
// and empty text is one empty line.
TEST(Text, LogEntriesSplitLikeTheLogShowsThem) {
    using V = std::vector<std::string>;
    EXPECT_EQ(entry_lines("OK"), V{"OK"});
    EXPECT_EQ(entry_lines("OK\r\n"), (V{"OK", ""}));
    EXPECT_EQ(entry_lines("a\rb\nc\r\nd"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(entry_lines(""), V{""});
}

TEST(Text, HexBothWays) {
    const std::string bytes("\x00\x7A\xFF\x0D", 4);
    EXPECT_EQ(hex_text(bytes), "007aff0d");
    EXPECT_EQ(hex_text(bytes, ' '), "00 7a ff 0d");
    EXPECT_EQ(hex_text(""), "");
    // White space may stand between bytes but not inside one, and no 0x prefix is taken.
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } rows[] = {
        {"007aff0d", bytes},     {"00 7A FF 0d", bytes}, {" 00\t7a\nff 0D ", bytes},
        {"", std::string()},     {"0", std::nullopt},  // half a byte
        {"0 07A", std::nullopt},                       // a byte split by a blank
        {"0g", std::nullopt},    {"0x10", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(bytes_from_hex(row.text), row.bytes);
    }
}

}  // namespace
}  // namespace st
