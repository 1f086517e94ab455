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
// Bytes as hexadecimal digits, two per byte, lower case: "30300d", or with
// a separator between the bytes: "30 30 0d".
std::string hex_text(std::string_view bytes, char separator = '\0');
// The bytes of hexadecimal text ("30 30 0D", "30300d"); blanks between the
// bytes are allowed. nullopt for anything else.
std::optional<std::string> bytes_from_hex(std::string_view text);

// A log entry as the log shows it: split at CR LF, CR or LF, so an entry
// that ends with a line break shows an empty line after it.
std::vector<std::string> entry_lines(std::string_view entry);
// A field as typed or read from a file, without the blanks and tabs around
// it. A tab inside it stays (and counts as a control character below).
std::string_view without_blanks_around(std::string_view field);
// A C0 control character (tab included) or DEL.
bool has_control_character(std::string_view text);

}  // namespace st
