#pragma once
// The hygro-thermo transmitter's registers over Modbus RTU (function 4,
// Read Input Registers): its request and its readings. Pure functions; the
// framing is common/modbus_frame.h.
#include <cstdint>
#include <span>

#include "common/modbus_frame.h"

namespace st {

// Registers the transmitter's readings occupy, from register 0.
inline constexpr uint16_t kHygroThermoValueRegisters = 8;

struct hygro_thermo_readings {
    bool ok = false;
    float temperature = 0;            // registers 0 (low half) and 1
    uint16_t temperature_status = 0;  // register 2; 0 = no error
    float humidity = 0;               // registers 3 (low half) and 4
    uint16_t humidity_status = 0;     // register 5; 0 = no error
    uint32_t serial_number = 0;       // registers 6 (low half) and 7
};

// A read of `count` input registers from `first_register`. The transmitter
// is taken as it answers: its address is not compared, and it carries as
// many registers as its byte count says (fewer than asked for is a wrong
// answer, not a missing one).
ModbusRequest hygro_thermo_request(uint8_t address, uint16_t first_register, uint16_t count);

// The readings of at least 8 registers; otherwise all fields zero and ok false.
hygro_thermo_readings hygro_thermo_read_values(std::span<const uint16_t> registers);

}  // namespace st
