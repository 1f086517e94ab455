#pragma once
// Climate sensor over Modbus RTU: the RTU frames travel unchanged over a
// plain TCP connection to the serial-to-Ethernet converter. Reads the
// serial number (2 holding registers) and the data block (88 input
// registers), each block read on a connection of its own.
//
// A converter that hangs up, a broken connection or an answer that fails
// its checks is a try without answer: the block read returns false and the
// caller's attempts go on. Only a cancelled test (Cancelled) leaves a read.
#include <cstdint>
#include <functional>

#include "common/link.h"
#include "common/modbus_link.h"
#include "common/transport.h"
#include "sensors/climate/climate_modbus_frame.h"

namespace st {

struct ClimateModbusSettings {
    uint8_t unit_id = 0;             // Modbus slave address
    uint32_t answer_timeout_ms = 0;  // the whole answer, from the send
    uint32_t connect_timeout_ms = 0;
};

inline constexpr int kClimateModbusAttempts = 6;

// The timing of one block read.
Timing climate_modbus_timing(const ClimateModbusSettings& settings);

// One block read on its own connection: `count` registers with function 3
// or 4, or why they did not come.
ModbusWords climate_modbus_read_block(Transport& transport, const ClimateModbusSettings& settings,
                                      uint8_t function_code, uint16_t start, uint16_t count);

// Serial number and data block, kClimateModbusAttempts each.
// `on_try` (may be empty) is told try k of n before each attempt.
ClimateModbusData climate_modbus_read_data(Transport& transport, const ClimateModbusSettings& settings,
                                           const std::function<void(int try_number, int tries)>& on_try = {});

}  // namespace st
