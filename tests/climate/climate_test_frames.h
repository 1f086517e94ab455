#pragma once
// Bytes a climate sensor sends, for the fake devices of the climate tests:
// Modbus RTU answers with their CRC and Thies telegrams with their check
// digits.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/modbus_utils.h"
#include "common/text.h"

namespace st::testing {

inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// "01 03 FF" -> the three bytes; blanks between the pairs are optional.
inline std::string from_hex(std::string_view hex) { return bytes_from_hex(hex).value(); }

// Two upper-case hexadecimal digits of the low byte of `v`.
inline std::string hex2(int v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

// The frame with its Modbus CRC appended, low-order byte first.
inline std::string with_crc(std::string frame) {
    const uint16_t crc = mb_crc16(std::string_view(frame));
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

// A register answer: unit, function, byte count, registers high byte first, CRC.
inline std::string register_answer(uint8_t function, const std::vector<uint16_t>& regs, uint8_t unit = 1) {
    std::string a = bytes({unit, function, static_cast<int>(2 * regs.size())});
    for (uint16_t r : regs) {
        a += static_cast<char>(r >> 8);
        a += static_cast<char>(r & 0xFF);
    }
    return with_crc(a);
}

// A Thies telegram: STX, the values each followed by a blank, "*", the two
// check digits (the XOR of the bytes between STX and "*", changed by
// `check_error` when it is not 0), CR.
inline std::string thies_telegram(const std::vector<std::string>& values, int check_error = 0) {
    std::string body;
    for (const auto& v : values) body += v + " ";
    int check = 0;
    for (unsigned char c : body) check ^= c;
    return "\x02" + body + "*" + hex2(check ^ check_error) + "\r";
}

}  // namespace st::testing
