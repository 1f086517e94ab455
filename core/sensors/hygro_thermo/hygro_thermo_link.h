#pragma once
// Link to the hygro-thermo transmitter: a Modbus RTU frame sent unchanged
// over a plain TCP connection (no Modbus TCP header), one connection per
// exchange.
#include "common/link.h"
#include "common/transport.h"
#include "sensors/hygro_thermo/hygro_thermo_telegram.h"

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
    return t;
}();

// The answer frame as the cutter delimits it (empty when none came), and
// what is wrong with it or why none came.
struct HygroThermoAnswer {
    hygro_thermo_frame frame;
    Fault fault;
};

// Sends the request to the transport's target and gives the answer.
HygroThermoAnswer hygro_thermo_exchange(Transport& transport, const hygro_thermo_frame& request,
                                        const Timing& timing = kHygroThermoTiming);

}  // namespace st
