#pragma once
// Link to the hygro-thermo transmitter: a Modbus RTU frame sent unchanged
// over a plain TCP connection (no Modbus TCP header), one connection per
// exchange (common/modbus_link.h).
#include "common/link.h"

namespace st {

inline constexpr Timing kHygroThermoTiming = [] {
    Timing t;
    t.connect_ms = 10000;
    // The transmitter answers in two steps, each given 10 s: the 5 bytes
    // that tell the answer's length, then the rest of it.
    t.first_byte_ms = 10000;
    t.between_bytes_ms = 10000;
    t.answer_ms = 20000;
    // A transmitter that closes can send nothing more: no answer, at once.
    t.sit_out_hang_up = false;
    // The longest answer: 255 data bytes and 5 around them.
    t.max_answer_bytes = 260;
    // on a serial line of its own, the RTU gap goes before each request
    t.frame_gap_chars = kModbusRtuGapChars;
    return t;
}();

}  // namespace st
