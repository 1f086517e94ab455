#pragma once
// Bytes on the wire and text in the log. Every link sends one byte per
// character and reads bytes back as characters of the same code (0..255,
// Latin-1). Log lines are UTF-8, so device text is widened before logging.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace st {

// Device bytes (Latin-1) -> UTF-8 text for the log.
std::string latin1_to_utf8(std::string_view bytes);
// Length of the well-formed UTF-8 sequence at `at` and its code point;
// 0 when the bytes there are not one.
size_t utf8_sequence(std::string_view s, size_t at, uint32_t& cp);
// Well-formed UTF-8: no cut-off, overlong or surrogate sequences, nothing
// above U+10FFFF.
bool is_utf8(std::string_view s);
// Value of one hexadecimal digit, either case; nullopt for any other byte.
std::optional<int> hex_digit_value(char c);
// "41 42 0D" style dump, and a printable rendering with control bytes as <13>.
std::string hex_dump(std::string_view bytes);
std::string printable(std::string_view bytes);

// A log entry as the log shows it: split at CR LF, CR or LF, so an entry
// that ends with a line break shows an empty line after it.
std::vector<std::string> entry_lines(std::string_view entry);
// A line for a terminal: control characters other than tab, the C1 controls
// U+0080..U+009F included (a device could send escape sequences), become
// U+FFFD.
std::string terminal_safe(std::string_view line);

}  // namespace st
