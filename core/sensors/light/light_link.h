#pragma once
// The light sensor link: one addressed, check-summed message per call on a
// connection of its own, with the sensor's acknowledgement, its answer and
// the tool's acknowledgement of that answer. Failures come back as result
// codes, never as exceptions; a cancelled test leaves by Cancelled
// (common/cancel.h) with the connection closed. Where a frame ends and how
// it is judged is in light_frame.h.
#include <string>
#include <vector>

#include "common/link.h"
#include "common/transport.h"
#include "sensors/light/light_frame.h"

namespace st {

// The time-out the light sensor test gives its link.
inline constexpr int kLightTimeoutMs = 10000;

// The link's timing row for a time-out of `timeout_ms`.
constexpr Timing light_timing(int timeout_ms) {
    Timing t;
    t.connect_ms = timeout_ms;  // the time-out bounds the connect too
    // Each reception (the acknowledgement, then the answer) is over after
    // `timeout_ms`, and none of its waits may run past that.
    t.first_byte_ms = timeout_ms;
    t.between_bytes_ms = timeout_ms;
    t.answer_ms = timeout_ms;
    // A sensor that closes can send nothing more: the reception ends at once.
    t.sit_out_hang_up = false;
    // The frame itself is capped at light_receive_buffer_chars kept
    // characters by the cutter; this bounds only the noise around it.
    t.max_answer_bytes = 64 * 1024;
    return t;
}

// One complete exchange on `transport` (already aimed at the sensor). The
// trace (German, one entry per line, UTF-8) is copied to `trace` when given.
light_message light_exchange(Transport& transport, const light_message& message, const Timing& timing,
                             std::vector<std::string>* trace = nullptr);

}  // namespace st
