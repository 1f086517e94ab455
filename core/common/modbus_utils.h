#pragma once
// Modbus helpers shared by the climate sensor (RTU over TCP) and the ISpin
// sensor (Modbus TCP) links.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace st {

// CRC-16/MODBUS over exactly `bytes` (none gives 0xFFFF). The frame
// carries the result low-order byte first.
uint16_t mb_crc16(std::span<const uint8_t> bytes);
// The same over received or built frame bytes.
uint16_t mb_crc16(std::string_view bytes);

// 0x1234 -> 0x3412.
uint16_t mb_swap16(uint16_t word);
// Coil/discrete-input packing, least significant bit first; writes at most
// min(bit_count, capacity) words of 0 or 1.
void mb_unpack_bits(const uint8_t* source, uint16_t bit_count, uint16_t* dest, size_t capacity);
// Registers as received (high byte first) -> native words; `source` holds
// 2 * count bytes, `dest` at least count words.
void mb_swap_registers(const uint8_t* source, uint16_t count, uint16_t* dest);

}  // namespace st
