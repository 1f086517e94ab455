#pragma once
// The ISpin sensor's Modbus TCP link: two blocks of holding registers, each
// read over a connection of its own by the check's Modbus TCP client
// (common/modbus_link.h), which counts the check's transactions.
//
// Every failure of the sensor is reported through the results: a connection
// that cannot be opened, that the sensor closes or breaks, an answer that is
// not complete in time, and an answer that does not match its request. Only
// a cancellation of the running test leaves a read (as Cancelled); the
// connection a read opened is closed first.
#include <cstddef>
#include <cstdint>

#include "common/link.h"
#include "common/modbus_link.h"
#include "common/transport.h"
#include "sensors/ispin/ispin_data.h"

namespace st {

struct IspinSettings {
    uint8_t unit_id = 1;
    uint32_t answer_timeout_ms = 15000;  // until the answer must be complete
};

// Bytes of an answer collected at most. The longest Modbus TCP frame is
// 260 bytes (header of 6, then a length of at most 254), so an answer is
// always judged before this is reached.
inline constexpr size_t kIspinMaxAnswerBytes = 269;

// The timing of one request.
Timing ispin_timing(const IspinSettings& settings);

// The client of one check: the sensor's unit and timing, the first request
// carrying transaction 1.
ModbusTcpClient ispin_client(Transport& transport, const IspinSettings& settings);

// `count` holding registers from register number `first_register` (numbers
// count from 1; the request carries number - 1).
ModbusWords ispin_read_holding_registers(ModbusTcpClient& client, uint16_t first_register, uint16_t count);

IspinWorkData ispin_read_work_data(ModbusTcpClient& client);
IspinSampleData ispin_read_sample_data(ModbusTcpClient& client);

}  // namespace st
