#pragma once
// The ISpin sensor's Modbus TCP frames: the request, and what the bytes
// received so far make of its answer. Nothing here touches a connection.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/link.h"

namespace st {

// Bytes of an answer collected at most. The longest Modbus TCP frame is
// 260 bytes (header of 6, then a length of at most 254), so an answer is
// always judged before this is reached.
inline constexpr size_t kIspinMaxAnswerBytes = 269;

// Advances the transaction counter (0xFFFF wraps to 0) and returns it.
uint16_t ispin_next_transaction_id(uint16_t& last_transaction_id);

// The 12-byte Modbus TCP request for one function code. Register numbers
// count from 1; the request carries the protocol address (number - 1).
std::string ispin_build_request(uint16_t transaction_id, uint8_t unit_id, uint8_t function_code,
                                uint16_t first_register, std::span<const uint16_t> data, uint16_t count);

// What the bytes received so far make of the answer to `request` (the 12
// bytes of ispin_build_request). An answer is one Modbus TCP frame: the MBAP
// header (transaction identifier, protocol identifier, length of what
// follows, unit identifier), the function code and its data. Each part is
// judged as soon as it is in:
// - the header (7 bytes): the request's transaction identifier, protocol
//   identifier 0, a length of 2 to 254, the request's unit identifier;
// - the frame (6 + length bytes): the request's function code (with bit 7
//   set it is an exception answer), then for reads (codes 1 to 4) the byte
//   count that the requested quantity takes and a length of 3 + byte count,
//   for single writes (5, 6) a length of 6 and the request's address and
//   value echoed. Other codes need the function code only.
// Bytes after the frame are not part of it.
struct IspinAnswer {
    enum class State { Incomplete, Good, Bad };
    State state = State::Incomplete;
    size_t frame_bytes = 0;             // once the header is in: 6 + announced length
    FaultCode fault = FaultCode::None;  // Bad: the rule the answer broke
    // Good: the registers in machine order (codes 3, 4), or one word of 0
    // or 1 per bit, byte count x 8 but at most 250 (codes 1, 2).
    std::vector<uint16_t> words;
};
IspinAnswer ispin_check_answer(std::string_view request, std::string_view received);

// The same as a frame cut: complete with the frame, invalid with the rule
// the answer broke ("transaction identifier", "exception answer", ...).
FrameCut cut_ispin_answer(std::string_view request, std::string_view received);

}  // namespace st
