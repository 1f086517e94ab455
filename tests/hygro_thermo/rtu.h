#pragma once
// Modbus RTU answers as the transmitter sends them, for the tests: hex rows
// in, CRC (low byte first) worked out here on its own.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"

namespace st::testing {

inline std::vector<uint8_t> from_hex(const std::string& hex) {
    const std::string bytes = bytes_from_hex(hex).value();
    return {bytes.begin(), bytes.end()};
}

// "01 04 10": upper case, as the tables of the tests write bytes.
inline std::string to_hex(const std::vector<uint8_t>& bytes) {
    std::string out = hex_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), ' ');
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

inline std::vector<uint8_t> with_crc(std::vector<uint8_t> frame) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : frame) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// An answer to function 4 carrying the registers, high byte first.
inline std::vector<uint8_t> register_answer(const std::vector<uint16_t>& regs, uint8_t address = 1) {
    std::vector<uint8_t> frame = {address, 4, static_cast<uint8_t>(2 * regs.size())};
    for (uint16_t r : regs) {
        frame.push_back(static_cast<uint8_t>(r >> 8));
        frame.push_back(static_cast<uint8_t>(r & 0xFF));
    }
    return with_crc(frame);
}

inline std::string as_bytes(const std::vector<uint8_t>& frame) { return std::string(frame.begin(), frame.end()); }

// The eight registers of a healthy transmitter: 21.3 and 50.0 as singles,
// low word first, status words 0, serial number 123456.
inline const std::vector<uint16_t> kHealthyRegisters = {0x6666, 0x41AA, 0, 0, 0x4248, 0, 0xE240, 1};

}  // namespace st::testing
