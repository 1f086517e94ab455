#pragma once
// Modbus RTU frames of the hygro-thermo transmitter (function 4, Read Input
// Registers): the request, where an answer ends, the check of an answer and
// its readings. Pure functions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/link.h"

namespace st {

using hygro_thermo_frame = std::vector<uint8_t>;

inline constexpr uint8_t kHygroThermoReadInputRegisters = 4;
inline constexpr int kHygroThermoMaxRegisters = 128;
// Registers the transmitter's readings occupy, from register 0.
inline constexpr uint16_t kHygroThermoValueRegisters = 8;

struct hygro_thermo_registers {
    bool ok = false;
    uint8_t address = 0;
    uint16_t count = 0;                                     // byte count / 2
    std::array<uint16_t, kHygroThermoMaxRegisters> regs{};  // beyond count: 0
};

struct hygro_thermo_readings {
    bool ok = false;
    uint8_t address = 0;
    float temperature = 0;            // registers 0 (low half) and 1
    uint16_t temperature_status = 0;  // register 2; 0 = no error
    float humidity = 0;               // registers 3 (low half) and 4
    uint16_t humidity_status = 0;     // register 5; 0 = no error
    uint32_t serial_number = 0;       // registers 6 (low half) and 7
};

// address, 4, first register, count (high bytes first), CRC low byte first.
hygro_thermo_frame hygro_thermo_request(uint8_t address, uint16_t first_register, uint16_t count);

// Where the answer in the bytes received so far ends: address, function
// code and either the exception code (function code above 0x80: 5 bytes in
// all) or the byte count, that many data bytes and the CRC (byte count + 5).
FrameCut cut_hygro_thermo_answer(std::string_view received);

// Checks length (byte count + 5), CRC and function code of an answer and
// takes out its registers. The answer's address is filled even when a
// later check fails.
hygro_thermo_registers hygro_thermo_parse_answer(const hygro_thermo_frame& answer);

// The readings of an ok answer with at least 8 registers; otherwise all
// fields zero and ok false.
hygro_thermo_readings hygro_thermo_read_values(const hygro_thermo_registers& answer);

}  // namespace st
