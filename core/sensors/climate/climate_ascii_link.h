#pragma once
// Climate sensor, Thies ASCII protocol: one command line out, one text
// telegram back up to the first carriage return, each exchange on a
// connection of its own.
#include "common/link.h"
#include "common/transport.h"
#include "sensors/climate/climate_ascii_telegram.h"

namespace st {

// The timing of one exchange for an answer time of `timeout_ms` (the test
// gives 10000).
constexpr Timing climate_ascii_timing(int timeout_ms) {
    Timing t;
    // the converter gets as long to accept as the sensor gets to answer
    t.connect_ms = timeout_ms;
    // the sensor answers over its serial line: the link always lets about a
    // second pass before it looks (101 steps of 10 ms in the field tool, whose
    // input filled only on a read)
    t.quiet_ms = 1010;
    // every wait for bytes, the first or the next, may last the whole answer time
    t.first_byte_ms = timeout_ms;
    t.between_bytes_ms = timeout_ms;
    // the answer, carriage return included, within the time from the send
    t.answer_ms = timeout_ms;
    // a converter that hangs up costs the whole answer time all the same
    t.sit_out_hang_up = true;
    // a few dozen characters; this many without a carriage return is no answer
    t.max_answer_bytes = kClimateAsciiMaxAnswerBytes;
    return t;
}
inline constexpr Timing kClimateAsciiTiming = climate_ascii_timing(10000);

// The answer record, and why none came.
struct ClimateAsciiAnswer {
    ClimateAsciiMessage message;
    Fault fault;
};

// Sends the command and returns the answer record, or the failed answer
// when the address has no command line, the connection fails, or no
// complete answer came in time. Never raises but Cancelled.
ClimateAsciiAnswer climate_ascii_exchange(Transport& transport, const ClimateAsciiMessage& command,
                                          const Timing& timing = kClimateAsciiTiming);

}  // namespace st
