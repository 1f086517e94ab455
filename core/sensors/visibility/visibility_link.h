#pragma once
// The visibility sensor's command link. The data message is polled with the
// sensor identifier; operator commands such as "STA" are only accepted while
// the operator line is open ("OPEN <id>" ... "CLOSE"). Every exchange is its
// own TCP connection, while the operator line lives on in the sensor.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/link.h"
#include "common/routine_context.h"
#include "common/transport.h"
#include "sensors/visibility/visibility_messages.h"

namespace st {

// The answer is not read up to a terminator: whatever the sensor sends in
// its window is the answer.
constexpr Timing visibility_timing() {
    Timing t;
    // the converter accepts at once or not at all
    t.connect_ms = 1000;
    // the sensor answers over its serial line within a second of the send:
    // the link lets that second pass before it looks
    t.quiet_ms = 1000;
    // when nothing came in that second, one more second for the first bytes
    t.first_byte_ms = 1000;
    // then what is there is the answer: no wait for more
    t.between_bytes_ms = 0;
    t.answer_ms = 2000;
    // a dropped line ends the window; the bytes that came still count
    t.sit_out_hang_up = false;
    // this much is a flooding line, not a sensor message: no answer
    t.max_answer_bytes = 64 * 1024;
    return t;
}
inline constexpr Timing kVisibilityTiming = visibility_timing();

// Sends the command on a connection of its own and returns whatever the
// sensor sent back in its window, or the fault when fewer than two bytes
// came (also for failed connects and writes) or the line flooded. Never
// raises but Cancelled.
Result<std::string> visibility_exchange(Transport& transport, std::string_view command);

// The data message of one poll, and what its exchange came to.
struct VisibilityPoll {
    VisibilityData data;
    Fault fault;
};
VisibilityPoll visibility_read_data(Transport& transport, std::string_view id);

// The status report, and what each of its exchanges came to, in order.
struct VisibilityReport {
    VisibilityStatus status;
    std::vector<Fault> exchanges;
};
// OPEN, STA (only once the line reported "OPENED"), CLOSE (always).
VisibilityReport visibility_read_status(Transport& transport, LogSink& log, std::string_view id);

}  // namespace st
