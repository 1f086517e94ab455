// Device text made visible for terminals and XML: every control shown, each
// one distinct, everything else untouched.
#include "common/visible_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace st {
namespace {

// The answer is a code point, not a position in the text: C2 85 is reported as 0x85. When several
// are hidden the first one counts, so the soft hyphen is named and not the zero width space after
// it. A tab is hidden too, but a byte that is not UTF-8 is not reported, so an empty answer does
// not mean valid UTF-8.
TEST(VisibleText, HiddenCharactersAreFoundByCodePoint) {
    const struct {
        std::string in;
        std::optional<uint32_t> first;
    } rows[] = {
        {"Mast 1", std::nullopt},
        {"M\xC3\xBChle \xF0\x9F\x98\x80", std::nullopt},
        {"a\tb", 0x09},
        {"x\xC2\x85", 0x85},
        {"Mast\xE2\x80\xA9", 0x2029},
        {"A\xC2\xAD\xE2\x80\x8B", 0xAD},
        {"tag\xF3\xA0\x80\xA0", 0xE0020},
        {"not UTF-8 \xFF", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(first_hidden_character(row.in), row.first);
    }
    // Code points are padded to four hex digits and grow beyond that when they need more.
    EXPECT_EQ(code_point_text(0xAD), "U+00AD");
    EXPECT_EQ(code_point_text(0xE0020), "U+E0020");
}

TEST(VisibleText, ControlsBecomeDistinctVisibleCharacters) {
    const struct {
        const char* name;
        std::string in;
        std::string shown;
        // Rows that name no value run with tabs kept; only the \"tab shown\" row asks for the
        // picture.
        Tabs tabs = Tabs::Keep;
    } rows[] = {
        {"plain text and Latin-1 letters",
         "Temp: 21,5 \xC2\xB0"
         "C \xC3\xA4",
         "Temp: 21,5 \xC2\xB0"
         "C \xC3\xA4"},
        {"escape sequence", "\x1B[2J", "\xE2\x90\x9B[2J"},
        {"NUL inside", std::string("x\0y", 3), "x\xE2\x90\x80y"},
        {"CR LF", "a\r\nb",
         "a\xE2\x90\x8D\xE2\x90\x8A"
         "b"},
        {"unit separator", "\x1F", "\xE2\x90\x9F"},
        {"DEL", "\x7F", "\xE2\x90\xA1"},
        {"tab kept", "a\tb", "a\tb"},
        {"tab shown", "a\tb",
         "a\xE2\x90\x89"
         "b",
         Tabs::Show},
        {"C1 CSI (U+009B)",
         "\xC2\x9B"
         "31m",
         "\\x9B31m"},
        {"C1 first and last", "\xC2\x80\xC2\x9F", "\\x80\\x9F"},
        {"NBSP is no control", "\xC2\xA0", "\xC2\xA0"},
        {"right-to-left override",
         "abc\xE2\x80\xAE"
         "fed",
         "abc\\u202Efed"},
        {"isolates and marks", "\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C", "\\u2066\\u2069\\u200F\\u061C"},
        {"line separator", "\xE2\x80\xA8", "\\u2028"},
        {"noncharacter", "\xEF\xBF\xBF", "\\uFFFF"},
        {"four-byte character kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"stray continuation byte",
         "a\x9B"
         "b",
         "a\\x9Bb"},
        {"cut-off sequence", "a\xE2\x80", "a\\xE2\\x80"},
        {"overlong encoding", "\xC0\xAF", "\\xC0\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        // characters that show nothing, so two serial numbers never look alike
        {"soft hyphen (a Latin-1 byte 0xAD read as text)",
         "SN\xC2\xAD"
         "12",
         "SN\\u00AD12"},
        {"zero width space, non-joiner, joiner", "\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D", "\\u200B\\u200C\\u200D"},
        {"word joiner and byte order mark", "\xE2\x81\xA0\xEF\xBB\xBF", "\\u2060\\uFEFF"},
        {"Hangul fillers", "\xE3\x85\xA4\xEF\xBE\xA0\xE1\x85\x9F", "\\u3164\\uFFA0\\u115F"},
        {"Mongolian vowel separator", "\xE1\xA0\x8E", "\\u180E"},
        {"tag characters", "\xF3\xA0\x80\x81\xF3\xA0\x81\xBF", "\\U000E0001\\U000E007F"},
        {"ideographic space is visible room", "\xE3\x80\x80", "\xE3\x80\x80"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(visible_text(row.in, row.tabs), row.shown);
    }
}

TEST(VisibleText, EveryByteOfADeviceStaysDistinctAndNoControlRemains) {
    // A device's bytes reach the log widened from Latin-1 to UTF-8.
    std::set<std::string> shown;
    for (int b = 0; b < 256; ++b) {
        std::string utf8;
        if (b < 0x80) {
            utf8.push_back(static_cast<char>(b));
        } else {
            // Two-byte UTF-8: the upper two bits go into the first byte and the lower six into the
            // second, so 0xE9 becomes C3 A9.
            utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
        // Tabs are shown here because a kept tab is itself below 0x20 and would fail the check in
        // the loop.
        const std::string v = visible_text(utf8, Tabs::Show);
        shown.insert(v);
        for (size_t i = 0; i < v.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(v[i]);
            EXPECT_FALSE(c < 0x20 || c == 0x7F) << "byte " << b;
            // C2 followed by 80 to 9F is a C1 control in UTF-8. C2 A0, the no-break space, is the
            // first pair allowed.
            EXPECT_FALSE(c == 0xC2 && i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) < 0xA0) << "byte " << b;
        }
    }
    // The set drops duplicates, so two bytes with the same shown form would make it smaller than
    // 256.
    EXPECT_EQ(shown.size(), 256u);
}

// The reports' rule: no control picture (no font a PDF is drawn with has
// them), each control its byte instead; the other marks as on a terminal.
TEST(VisibleText, PrintedReportsShowEachControlAsItsByte) {
    const struct {
        const char* name;
        std::string in;
        std::string printed;
    } rows[] = {
        {"escape, line feed and bell apart", "\x1B\n\x07", "\\x1B\\x0A\\x07"},
        {"NUL and unit separator", std::string("\0\x1F", 2), "\\x00\\x1F"},
        {"tab", "a\tb", "a\\x09b"},
        {"DEL and a C1 control", "\x7F\xC2\x9B", "\\x7F\\x9B"},
        {"not UTF-8", "\xFF\xE2\x80", "\\xFF\\xE2\\x80"},
        {"right-to-left override", "\xE2\x80\xAE", "\\u202E"},
        {"a control picture typed as such stays", "\xE2\x90\x9B", "\xE2\x90\x9B"},
        {"letters", "M\xC3\xBChle \xF0\x9F\x9A\x80", "M\xC3\xBChle \xF0\x9F\x9A\x80"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(printable_text(row.in), row.printed);
        // Nothing hidden may be left in the printed form, not even a tab or a line feed, which are
        // replaced like the other controls.
        EXPECT_FALSE(first_hidden_character(row.printed).has_value());
    }
}

// Text on its way through JSON, which holds only UTF-8: the bytes that are
// not become what visible_text() shows for them; the rest is untouched.
TEST(VisibleText, BytesThatAreNotUtf8PassAsTheirVisibleForm) {
    // The second row holds an escape and a right-to-left override, both valid UTF-8, and passes
    // unchanged: hiding them is left to the later step that shows the text.
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"M\xFChle", "M\\xFChle"},
        {"\x1B[2J \xC3\xA4 \xE2\x80\xAE", "\x1B[2J \xC3\xA4 \xE2\x80\xAE"},
        {"cut \xE2\x80", "cut \\xE2\\x80"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(utf8_or_escaped(row.in), row.out);
        // Going through this step first must not change what is printed. \"M\\xFChle\" comes out
        // the same by both ways because the backslash written here is not escaped a second time.
        EXPECT_EQ(printable_text(utf8_or_escaped(row.in)), printable_text(row.in));
    }
}

}  // namespace
}  // namespace st
