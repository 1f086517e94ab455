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
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

size_t utf8_sequence(std::string_view s, size_t at, uint32_t& cp) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    size_t len = 0;
    uint32_t min = 0;
    if (c < 0x80) {
        cp = c;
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
    cp = c & (0x7Fu >> len);
    for (size_t k = 1; k < len; ++k) {
        const unsigned char n = static_cast<unsigned char>(s[at + k]);
        if ((n & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (n & 0x3Fu);
    }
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

std::string hex_dump(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "<" + std::to_string(c) + ">";
        }
    }
    return out;
}

std::vector<std::string> entry_lines(std::string_view entry) {
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < entry.size(); ++i) {
        const char c = entry[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') ++i;
        } else {
            current.push_back(c);
        }
    }
    lines.push_back(current);
    return lines;
}

std::string terminal_safe(std::string_view line) {
    static constexpr const char* kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c < 32 && c != '\t') || c == 127) {
            out += kReplacement;
        } else if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
            // U+0080..U+009F: the C1 controls (U+009B introduces escape
            // sequences just like ESC [)
            out += kReplacement;
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace st
