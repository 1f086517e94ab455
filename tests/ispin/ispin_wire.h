#pragma once
// Bytes of a Modbus TCP sensor for the tests: answers built from a request.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/text.h"

namespace st::ispin_wire {

// "00 01 FF": upper case, as the tables of the tests write bytes.
inline std::string hex(const std::string& bytes) {
    std::string out = hex_text(bytes, ' ');
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// "00 01 FF" -> the three bytes; blanks are ignored.
inline std::string from_hex(const std::string& text) { return bytes_from_hex(text).value(); }

inline unsigned byte_at(const std::string& s, size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }

// Quantity field of a read request.
inline uint16_t requested_count(const std::string& request) {
    return static_cast<uint16_t>((byte_at(request, 10) << 8) | byte_at(request, 11));
}

inline std::string mbap(const std::string& request, size_t pdu_bytes) {
    std::string out = request.substr(0, 4);
    out.push_back(static_cast<char>((pdu_bytes + 1) >> 8));
    out.push_back(static_cast<char>((pdu_bytes + 1) & 0xFF));
    out.push_back(static_cast<char>(byte_at(request, 6)));
    return out;
}

// Answer to a read of holding registers, each word high byte first.
inline std::string answer_registers(const std::string& request, const std::vector<uint16_t>& words) {
    std::string out = mbap(request, 2 + 2 * words.size());
    out.push_back(static_cast<char>(byte_at(request, 7)));
    out.push_back(static_cast<char>(2 * words.size()));
    for (uint16_t w : words) {
        out.push_back(static_cast<char>(w >> 8));
        out.push_back(static_cast<char>(w & 0xFF));
    }
    return out;
}

inline std::string exception(const std::string& request, uint8_t code) {
    std::string out = mbap(request, 2);
    out.push_back(static_cast<char>(byte_at(request, 7) | 0x80));
    out.push_back(static_cast<char>(code));
    return out;
}

}  // namespace st::ispin_wire
