#include "common/modbus_utils.h"

namespace st {

uint16_t mb_crc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

uint16_t mb_crc16(std::string_view bytes) {
    return mb_crc16(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

uint16_t mb_swap16(uint16_t word) { return static_cast<uint16_t>(((word & 0xFF) << 8) | (word >> 8)); }

void mb_unpack_bits(const uint8_t* source, uint16_t bit_count, uint16_t* dest, size_t capacity) {
    for (size_t i = 0; i < bit_count && i < capacity; ++i) {
        dest[i] = (source[i / 8] >> (i % 8)) & 1;
    }
}

void mb_swap_registers(const uint8_t* source, uint16_t count, uint16_t* dest) {
    // The bytes are read in pairs so the source needs no word alignment;
    // the result equals swapping each little-endian-read word.
    for (size_t i = 0; i < count; ++i) {
        dest[i] = static_cast<uint16_t>((source[2 * i] << 8) | source[2 * i + 1]);
    }
}

}  // namespace st
