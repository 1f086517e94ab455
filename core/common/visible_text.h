#pragma once
// Report text for places that would act on control characters: a terminal
// (escape sequences, cursor moves, bidirectional overrides that reorder
// what is shown) and XML (which cannot hold most of them at all). Device
// text may carry any of these, so they are shown as visible characters,
// each one told apart from the others:
//   C0 controls U+0000..U+001F -> the control pictures U+2400..U+241F
//   DEL                        -> U+2421
//   C1 controls U+0080..U+009F -> \x80 .. \x9F (the device's byte)
//   bidirectional formatting, line and paragraph separators, U+FFFE and
//   U+FFFF                     -> \u202E style
//   characters that show nothing: zero-width ones, the byte order mark,
//   the soft hyphen, fillers, tag characters (is_invisible_character)
//                              -> \u200B style, \U000E0041 above U+FFFF
//   a byte that is not UTF-8   -> \xNN
// Everything else stays as it is. So two texts that differ never look the
// same, and nothing a device sends acts on the terminal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace st {

enum class Tabs { Keep, Show };

std::string visible_text(std::string_view utf8, Tabs tabs = Tabs::Keep);

// The same for a report that is printed or read in a browser (the HTML and
// PDF commissioning reports, which share one rule): every control, the tab
// too, as its byte \x1B, \x7F, \x9B, since the control pictures are in
// none of the fonts a PDF is drawn with and would all print as one empty
// box. The rest as visible_text() marks it.
std::string printable_text(std::string_view utf8);

// The text with each byte that is not UTF-8 written as \xNN, as
// visible_text() shows it, and everything else as it is: text that must
// pass through a format that holds only UTF-8 (JSON) and still show the
// same once made visible.
std::string utf8_or_escaped(std::string_view text);

// Characters that take no room and show nothing.
bool is_invisible_character(uint32_t cp);
// A control (C0, DEL, C1), a character that reorders or breaks the line, or
// an invisible one: anything visible_text() marks.
bool is_hidden_character(uint32_t cp);
// The first such character of UTF-8 text, if any (bytes that are not UTF-8
// are not looked at).
std::optional<uint32_t> first_hidden_character(std::string_view utf8);
// "U+200B"
std::string code_point_text(uint32_t cp);

}  // namespace st
