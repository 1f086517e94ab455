#pragma once
// The ISpin sensor's Modbus TCP link: two blocks of holding registers, each
// read over a connection of its own.
//
// Every failure of the sensor is reported through the results: a connection
// that cannot be opened, that the sensor closes or breaks, an answer that is
// not complete in time, and an answer that does not match its request. Only
// a cancellation of the running test leaves a read (as Cancelled); the
// connection a read opened is closed first.
#include <cstdint>
#include <span>

#include "common/link.h"
#include "common/transport.h"
#include "sensors/ispin/ispin_data.h"
#include "sensors/ispin/ispin_frame.h"

namespace st {

struct IspinSettings {
    uint8_t unit_id = 1;
    uint32_t answer_timeout_ms = 15000;  // until the answer must be complete
};

// The timing of one request.
Timing ispin_timing(const IspinSettings& settings);

// One request on a connection of its own: connects (replacing a connection
// left open), takes the next transaction identifier once connected, sends,
// and receives the answer. Fills `data` from a good answer, at most as many
// words as it holds, and returns whether one came.
Fault ispin_read(Transport& transport, uint16_t& last_transaction_id, const IspinSettings& settings,
                 uint8_t function_code, uint16_t first_register, std::span<uint16_t> data, uint16_t count);

// `count` holding registers into `dest` (zeros where none came).
Fault ispin_read_holding_registers(Transport& transport, uint16_t& last_transaction_id, const IspinSettings& settings,
                                   uint16_t first_register, uint16_t count, std::span<uint16_t> dest);

IspinWorkData ispin_read_work_data(Transport& transport, uint16_t& last_transaction_id, const IspinSettings& settings);
IspinSampleData ispin_read_sample_data(Transport& transport, uint16_t& last_transaction_id,
                                       const IspinSettings& settings);

}  // namespace st
