/*
 * Builds the transmitter's input register read and decodes the registers of its answer into two
 * floats with a status each and a serial number.
 */
#include "sensors/hygro_thermo/hygro_thermo_telegram.h"

#include <bit>

namespace st {

ModbusRequest hygro_thermo_request(uint8_t address, uint16_t first_register, uint16_t count) {
    ModbusRequest request = modbus_read(address, kModbusReadInputRegisters, first_register, count);
    request.any_unit = true;
    request.any_byte_count = true;
    return request;
}

hygro_thermo_readings hygro_thermo_read_values(std::span<const uint16_t> registers) {
    hygro_thermo_readings values;
    // Indexes up to 7 are read below, so the constant must not drop under 8.
    if (registers.size() < kHygroThermoValueRegisters) return values;

    // the transmitter sends the low half of a 32-bit value first
    auto u32 = [&](size_t first) { return static_cast<uint32_t>(registers[first + 1]) << 16 | registers[first]; };
    values.ok = true;
    // Registers 0x6666, 0x41AA join to 0x41AA6666, the single nearest 21.3.
    values.temperature = std::bit_cast<float>(u32(0));
    values.temperature_status = registers[2];
    values.humidity = std::bit_cast<float>(u32(3));
    values.humidity_status = registers[5];
    values.serial_number = u32(6);
    return values;
}

}  // namespace st
