#pragma once
// Link to the precipitation monitor: one ASCII command line out, one answer
// line back (up to and including the first carriage return), one connection
// per exchange.
#include <cstddef>
#include <optional>
#include <string>

#include "common/link.h"
#include "common/transport.h"
#include "sensors/precipitation/precipitation_telegram.h"

namespace st {

// Most bytes one answer line may have. Telegram 4 is about 2.2 KB; a device
// that keeps sending without a carriage return is cut off here and counts
// as not answering.
inline constexpr size_t kPrecipitationMaxAnswerBytes = 8192;

inline constexpr Timing kPrecipitationTiming = [] {
    Timing t;
    t.connect_ms = 10000;
    // The whole line, carriage return included, within 10 s of the send,
    // and no single wait longer than that.
    t.first_byte_ms = 10000;
    t.between_bytes_ms = 10000;
    t.answer_ms = 10000;
    // A monitor that closes without ending its line is no answer only once
    // the answer time has passed, as it always was.
    t.sit_out_hang_up = true;
    t.max_answer_bytes = kPrecipitationMaxAnswerBytes;
    return t;
}();

// Sends the request to the transport's target and gives the answer line
// (carriage return included), or nothing when none came: no connection, no
// line in time, a carriage return alone, or a line beyond the cap (the
// fault says which). An address above 99 makes no connection.
Result<std::string> precipitation_exchange(Transport& transport, const precipitation_request& request,
                                           const Timing& timing = kPrecipitationTiming);

}  // namespace st
