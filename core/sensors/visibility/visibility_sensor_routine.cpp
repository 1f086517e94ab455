#include <string>

#include "common/numbers.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "sensors/visibility/visibility_link.h"
#include "sensors/visibility/visibility_sensor_routine.h"

namespace st {

namespace {

constexpr std::string_view kSensorId = "A1";
constexpr int kMaxCycles = 4;
constexpr int32_t kCyclePauseMs = 1000;

// The longest one exchange takes: the connection, then the answer window.
constexpr int32_t kExchangeMs =
    kVisibilityTiming.connect_ms + kVisibilityTiming.settle_ms + kVisibilityTiming.answer_ms;
// A cycle that polls the data message: one exchange; one that reads the
// status report: opening, status and closing. The pause follows each.
constexpr int32_t kDataCycleMs = kExchangeMs + kCyclePauseMs;
constexpr int32_t kStatusCycleMs = 3 * kExchangeMs + kCyclePauseMs;

// The longest the cycles from `cycle` on can take, every pause included.
constexpr int32_t time_left_ms(int cycle, bool data_ok) {
    return (data_ok ? kStatusCycleMs : kDataCycleMs) + (kMaxCycles - cycle - 1) * kStatusCycleMs;
}

}  // namespace

const RoutineInfo kVisibilitySensorInfo{
    .kind = Kind::VisibilitySensor,
    .selector_entry = "visibility sensor",
    .wording = "visibility sensor",
    .pass_line = "visibility sensor OK",
    .no_answer_line = "Error: visibility sensor does not respond!",
    .bad_answer_line = "Error: Response by the visibility sensor incorrectly!",
    .fault_line = "visibility sensor not OK",
    .pause_ms = 1000,
    .separator = "",
    .heading = "detailed information",
    .default_port = "9000",
    .worst_case_ms = time_left_ms(0, false),
};

bool visibility_sensor_test(TestContext& ctx) {
    const RoutineInfo& info = kVisibilitySensorInfo;
    if (!begin_test(ctx, info)) return false;

    // Each cycle either polls the data message (while none has come) or,
    // once it has, reads the status report. A data message that first
    // comes in the last cycle therefore leaves no cycle for the status.
    VisibilityData data;
    VisibilityStatus status;
    for (int cycle = 0; cycle < kMaxCycles; ++cycle) {
        ctx.report_try(cycle + 1, kMaxCycles);
        ctx.report_time_left(time_left_ms(cycle, data.ok));
        if (!data.ok) {
            VisibilityPoll poll = visibility_read_data(ctx.transport, kSensorId);
            ctx.note_exchange(poll.fault);
            data = std::move(poll.data);
            ctx.pause(kCyclePauseMs);
            continue;
        }
        VisibilityReport report = visibility_read_status(ctx.transport, ctx.log, kSensorId);
        for (const Fault& fault : report.exchanges) ctx.note_exchange(fault);
        status = std::move(report.status);
        if (status.connected) break;
        ctx.pause(kCyclePauseMs);
    }

    ctx.report_try(0, 0);
    if (!status.connected) return fail_test(ctx, info, info.no_answer_line);
    if (!status.response_ok) return fail_test(ctx, info, info.bad_answer_line);

    ctx.add_line("Communication OK");
    ctx.outcome.serial_number = latin1_to_utf8(status.serial);
    ctx.add_line("SN: " + ctx.outcome.serial_number);

    bool passed = true;
    if (data.vis_alarm > 0) {
        ctx.add_failure("Visibility message: " + data.vis_alarm_text);
        passed = false;
    }
    if (data.hardware_state > 0) {
        ctx.add_failure("Hardware message: " + data.hardware_state_text);
        passed = false;
    }
    if (!status.hardware_ok) {
        ctx.add_failure(info.fault_line);
        passed = false;
    }
    if (passed) ctx.add_line(info.pass_line);
    ctx.add_line(end_line(info));

    if (ctx.extended) {
        write_detail_heading(ctx, info);
        ctx.add_line("Serial number: " + latin1_to_utf8(status.serial));
        ctx.add_line("Software version: " + latin1_to_utf8(status.software_version));
        ctx.add_line("Status message: " + latin1_to_utf8(status.messages));
        ctx.add_line(" ");
        add_reading_line(ctx, "Visibility 1min: ", "visibility_1min", data.visibility_1min, "m");
        add_reading_line(ctx, "Visibility 10min: ", "visibility_10min", data.visibility_10min, "m");
        ctx.add_line("Visibility message: " + data.vis_alarm_text);
        ctx.add_line("Hardware message: " + data.hardware_state_text);
    }
    return passed;
}

}  // namespace st
