/*
 * Asks the monitor for telegram 4 in repeated tries, then judges what the last one left behind.
 * The link delivers the raw line and the decoder turns it into a record; both live outside the
 * tries because the verdict and the extended details read them afterwards. A missing line, a line
 * that does not decode and a set error flag each fail the test with their own message, checked in
 * that order.
 */
#include "sensors/precipitation/precipitation_monitor_routine.h"

#include <optional>
#include <string>

#include "common/numbers.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "sensors/precipitation/precipitation_link.h"
#include "sensors/precipitation/precipitation_telegram.h"

namespace st {

namespace {

constexpr uint8_t kDeviceAddress = 0;

}  // namespace

const RoutineInfo kPrecipitationMonitorInfo{
    .kind = Kind::PrecipitationMonitor,
    .selector_entry = "precipitation monitor",
    .wording = "precipitation monitor",
    .pass_line = "Precipitation monitor OK",
    .no_answer_line = "Error: precipitation monitor does not respond!",
    .bad_answer_line = "Error: Response by the precipitation monitor incorrectly!",
    .fault_line = "Error: precipitation monitor reports error!",
    .pause_ms = 1000,
    .separator = "",
    .heading = "detailed information",
    .default_port = "9000",
    .worst_case_ms = 45000,
};

bool precipitation_monitor_test(TestContext& ctx) {
    const RoutineInfo& info = kPrecipitationMonitorInfo;
    if (!begin_test(ctx, info)) return false;

    // every try replaces the outcome of the one before; only the last counts
    std::optional<std::string> answer;
    precipitation_telegram4 telegram;
    run_tries(ctx, kMaxTries, info.pause_ms, [&] {
        Result<std::string> line =
            precipitation_exchange(ctx.transport, precipitation_request_telegram4(kDeviceAddress));
        ctx.note_exchange(line.fault);
        answer = std::move(line.value);
        // A missing answer is decoded as empty text, which has no start character, so ok is false
        // and no record from an earlier try survives.
        telegram = precipitation_decode_telegram4(answer.value_or(""));
        if (answer && !telegram.ok) ctx.note_exchange(foreign_answer(ctx.transport, *answer));
        return answer && telegram.ok;
    });

    // Must come before the ok check: without an answer ok is false too, and silence would be
    // reported as a wrong response.
    if (!answer) return fail_test(ctx, info, info.no_answer_line);
    if (!telegram.ok) return fail_test(ctx, info, info.bad_answer_line);

    ctx.add_line("Communication OK");
    // Stored ahead of the flag check, so a monitor that reports an error is still identified in
    // the outcome.
    ctx.outcome.serial_number = int_to_str(telegram.serial_number);
    ctx.add_line("SN: " + ctx.outcome.serial_number);
    // the warning flags do not enter the verdict
    if (precipitation_telegram4_has_error(telegram)) return fail_test(ctx, info, info.fault_line);
    ctx.add_line(info.pass_line);
    ctx.add_line(end_line(info));

    if (ctx.extended) {
        write_detail_heading(ctx, info);
        ctx.add_line("1m Metar: " + latin1_to_utf8(telegram.metar_1min));
        add_text_reading_line(ctx, "1m intensity: ", "precipitation_intensity_1min", telegram.intensity_1min, " mm/h");
        ctx.add_line("raw");
        ctx.add_line(latin1_to_utf8(*answer));
    }
    return true;
}

}  // namespace st
