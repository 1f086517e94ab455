/*
 * Rewrites text so that control characters, reordering marks, invisible characters and stray bytes
 * come out as printable marks instead of acting on the reader's screen. One loop, shown_text(),
 * walks the text a UTF-8 sequence at a time and picks the mark for each code point; the two report
 * functions differ only in the tab and control choices they hand it. The character tests are
 * shared between that loop and the scan for the first hidden character, so both follow the same
 * ranges. No state is kept between calls.
 */
#include "common/visible_text.h"

#include <cstdint>

#include "common/text.h"

namespace st {

namespace {

// The value picks the length, and each trailing byte carries six bits: U+241B, the picture for
// ESC, becomes E2 90 9B. The value is not checked, so callers must pass a real code point.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Takes the digits from the top down: 0x200B with 4 digits is shifted by 12, 8, 4 and 0 and gives
// 200B. Leading zeros are kept, and higher digits that do not fit `digits` are dropped, so the
// caller picks a width that holds the value.
void append_escape(std::string& out, const char* prefix, uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

// Code points that reorder or break the shown line without being controls.
bool is_format_control(uint32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace

bool is_invisible_character(uint32_t cp) {
    return cp == 0x00AD ||                      // soft hyphen
           cp == 0x034F ||                      // combining grapheme joiner
           cp == 0x115F || cp == 0x1160 ||      // Hangul fillers
           cp == 0x17B4 || cp == 0x17B5 ||      // Khmer inherent vowels
           cp == 0x180E ||                      // Mongolian vowel separator
           (cp >= 0x200B && cp <= 0x200D) ||    // zero width space, non-joiner, joiner
           (cp >= 0x2060 && cp <= 0x2064) ||    // word joiner, invisible operators
           (cp >= 0x206A && cp <= 0x206F) ||    // deprecated format characters
           cp == 0x3164 || cp == 0xFFA0 ||      // Hangul fillers
           cp == 0xFEFF ||                      // byte order mark, zero width no-break space
           (cp >= 0xFFF0 && cp <= 0xFFF8) ||    // unassigned specials
           (cp >= 0x1BCA0 && cp <= 0x1BCA3) ||  // shorthand format controls
           (cp >= 0x1D173 && cp <= 0x1D17A) ||  // musical format controls
           (cp >= 0xE0000 && cp <= 0xE007F);    // tag characters
}

// Tab and line feed count as hidden here, even though visible_text() can leave a tab alone. A new
// range belongs in one of the two helper tests, since shown_text() asks them too; added only here,
// it would be reported but not marked.
bool is_hidden_character(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || is_format_control(cp) || is_invisible_character(cp);
}

// The scan ends at the first byte that is not UTF-8, so an empty result means that nothing hidden
// stands before that byte or the end of the text.
std::optional<uint32_t> first_hidden_character(std::string_view utf8) {
    size_t i = 0;
    while (i < utf8.size()) {
        uint32_t cp = 0;
        const size_t len = utf8_sequence(utf8, i, cp);
        if (len == 0) return std::nullopt;
        if (is_hidden_character(cp)) return cp;
        i += len;
    }
    return std::nullopt;
}

std::string code_point_text(uint32_t cp) {
    std::string out;
    append_escape(out, "U+", cp, cp > 0xFFFF ? 5 : 4);
    return out;
}

namespace {

// Decides the form of C0 controls and DEL only: ESC becomes U+241B with Pictures and \x1B with
// Bytes. C1 controls are written as \x9B in both.
enum class Controls { Pictures, Bytes };

std::string shown_text(std::string_view utf8, Tabs tabs, Controls controls) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        uint32_t cp = 0;
        const size_t len = utf8_sequence(utf8, i, cp);
        if (len == 0) {
            // Only one byte is passed over, so reading can resume at the very next one: C3
            // followed by "(" gives \xC3 and then the bracket unchanged.
            append_escape(out, "\\x", static_cast<unsigned char>(utf8[i]), 2);
            ++i;
            continue;
        }
        // The kept tab must be tested first, because the control branches below would take it as
        // well. A line feed has no such exception and is marked, so the result stays on one line.
        if (cp == '\t' && tabs == Tabs::Keep) {
            out.push_back('\t');
        } else if (controls == Controls::Bytes && (cp < 0x20 || cp == 0x7F)) {
            append_escape(out, "\\x", cp, 2);
        } else if (cp < 0x20) {
            append_utf8(out, 0x2400 + cp);
        } else if (cp == 0x7F) {
            append_utf8(out, 0x2421);
        } else if (cp >= 0x80 && cp <= 0x9F) {
            append_escape(out, "\\x", cp, 2);
        } else if (is_format_control(cp) || is_invisible_character(cp)) {
            if (cp > 0xFFFF) {
                append_escape(out, "\\U", cp, 8);
            } else {
                append_escape(out, "\\u", cp, 4);
            }
        } else {
            out.append(utf8.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace

std::string visible_text(std::string_view utf8, Tabs tabs) { return shown_text(utf8, tabs, Controls::Pictures); }

std::string printable_text(std::string_view utf8) { return shown_text(utf8, Tabs::Show, Controls::Bytes); }

// Hidden characters that are valid UTF-8 pass through unmarked. The escapes are plain ASCII, so a
// later visible_text() leaves them as they are.
std::string utf8_or_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t len = utf8_sequence(text, i, cp);
        if (len == 0) {
            append_escape(out, "\\x", static_cast<unsigned char>(text[i]), 2);
            ++i;
            continue;
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace st
