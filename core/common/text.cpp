/*
 * Converts and checks text byte by byte, without locale or shared state. The UTF-8 check rests on
 * one decoder that steps from sequence to sequence, and the hexadecimal parser on a single-digit
 * lookup. Malformed input is reported through the return value: 0, false or nullopt.
 */
#include "common/text.h"

#include <cstdint>

namespace st {

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Codes from 0x80 to 0xFF need two bytes: 0xE9 becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// `at` must lie inside s. When 0 is returned, cp may hold a half-decoded value and must not be
// used.
size_t utf8_sequence(std::string_view s, size_t at, uint32_t& cp) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    size_t len = 0;
    uint32_t min = 0;
    if (c < 0x80) {
        cp = c;
        // 0xC0 and 0xC1 could only begin overlong forms, 0xF5 and above only codes past U+10FFFF;
        // like stray continuation bytes they end in the last branch.
        return 1;
    } else if (c >= 0xC2 && c < 0xE0) {
        len = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c < 0xF0) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c < 0xF5) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - at < len) return 0;
    // Keeps the payload bits of the first byte: 5, 4 or 3 for lengths 2, 3 and 4. For E2 82 AC cp
    // goes 0x2, 0x82, 0x20AC.
    cp = c & (0x7Fu >> len);
    for (size_t k = 1; k < len; ++k) {
        const unsigned char n = static_cast<unsigned char>(s[at + k]);
        if ((n & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (n & 0x3Fu);
    }
    // The minimum for the length catches overlong forms the first byte lets through: E0 80 80
    // decodes to 0, below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool is_utf8(std::string_view s) {
    uint32_t cp = 0;
    for (size_t i = 0; i < s.size();) {
        const size_t len = utf8_sequence(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::optional<int> hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

std::string hex_text(std::string_view bytes, char separator) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const unsigned char c : bytes) {
        if (separator != '\0' && !out.empty()) out.push_back(separator);
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0F]);
    }
    return out;
}

std::optional<std::string> bytes_from_hex(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    // Holds the first digit of a pair until the second comes. "30 0D" gives two bytes, but "3 0"
    // fails because a blank splits a pair. Empty text gives an empty string, not nullopt.
    std::optional<int> high;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (high) return std::nullopt;  // a lone digit
            continue;
        }
        const auto digit = hex_digit_value(c);
        if (!digit) return std::nullopt;
        if (!high) {
            high = digit;
        } else {
            out.push_back(static_cast<char>(*high * 16 + *digit));
            high.reset();
        }
    }
    if (high) return std::nullopt;
    return out;
}

std::string_view without_blanks_around(std::string_view field) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!field.empty() && blank(field.front())) field.remove_prefix(1);
    while (!field.empty() && blank(field.back())) field.remove_suffix(1);
    return field;
}

bool has_control_character(std::string_view text) {
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters without this cast.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

std::vector<std::string> entry_lines(std::string_view entry) {
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < entry.size(); ++i) {
        const char c = entry[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            // Skips the LF of a CR LF pair, so "a\r\nb" gives two lines and not three.
            if (c == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') ++i;
        } else {
            current.push_back(c);
        }
    }
    // Runs even when nothing follows the last break, so an empty entry gives one empty line.
    lines.push_back(current);
    return lines;
}

}  // namespace st
