#pragma once
// Modbus RTU frames of the hygro-thermo transmitter (function 4, Read Input
// Registers): the request, the check of an answer and its readings.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace st {

using ts_frame = std::vector<uint8_t>;

inline constexpr uint8_t kTsReadInputRegisters = 4;
inline constexpr int kTsMaxRegisters = 128;
// Registers the transmitter's readings occupy, from register 0.
inline constexpr uint16_t kTsValueRegisters = 8;

struct ts_register_answer {
    bool ok = false;
    uint8_t address = 0;
    uint16_t reg_count = 0;                        // byte count / 2
    std::array<uint16_t, kTsMaxRegisters> regs{};  // beyond reg_count: 0
};

struct ts_values {
    bool ok = false;
    uint8_t address = 0;
    float temperature = 0;            // registers 0 (low half) and 1
    uint16_t temperature_status = 0;  // register 2; 0 = no error
    float humidity = 0;               // registers 3 (low half) and 4
    uint16_t humidity_status = 0;     // register 5; 0 = no error
    uint32_t SN = 0;                  // registers 6 (low half) and 7
};

// address, 4, first register, count (high bytes first), CRC low byte first.
ts_frame ts_build_request(uint8_t address, uint16_t first_register, uint16_t count);

// Checks length, CRC and function code of an answer and takes out its
// registers. The answer's address is filled even when a later check fails.
ts_register_answer ts_parse_answer(const ts_frame& answer);

// The readings of an ok answer with at least 8 registers; otherwise all
// fields zero and ok false.
ts_values ts_answer_to_values(const ts_register_answer& answer);

}  // namespace st
