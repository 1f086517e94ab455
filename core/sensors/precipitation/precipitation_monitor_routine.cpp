#include "sensors/precipitation/precipitation_monitor_routine.h"
#include "common/numbers.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "sensors/precipitation/pm_com.h"
#include "sensors/precipitation/pm_telegram.h"

namespace st {

namespace {

constexpr uint8_t kDeviceAddress = 0;
constexpr uint32_t kLinkTimeoutMs = 10000;

}  // namespace

const RoutineInfo kPrecipitationMonitorInfo{
    Kind::PrecipitationMonitor,
    "precipitation monitor",
    "precipitation monitor",
    "Precipitation monitor OK",
    "Error: precipitation monitor does not respond!",
    "Error: Response by the precipitation monitor incorrectly!",
    "Error: precipitation monitor reports error!",
    1000,
    "",
    "detailed information",
    "9000",
    45000,
};

bool precipitation_monitor_test(TestContext& ctx) {
    const RoutineInfo& info = kPrecipitationMonitorInfo;
    if (!begin_test(ctx, info)) return false;

    // every try replaces the outcome of the one before; only the last counts
    pm_com_message answer;
    tr_00004_short telegram;
    run_tries(ctx, kMaxTries, info.pause_ms, [&] {
        answer = pm_com_exchange(ctx.tcp, pm_request_tr_00004(kDeviceAddress), kLinkTimeoutMs);
        telegram = pm_decode_tr_00004_short(answer);
        return answer.ok && telegram.ok;
    });

    if (!answer.ok) return fail_test(ctx, info, info.no_answer_line);
    if (!telegram.ok) return fail_test(ctx, info, info.bad_answer_line);

    ctx.add_line("Communication OK");
    ctx.add_line("SN: " + int_to_str(telegram.SN));
    // the warning flags do not enter the verdict
    if (tr_00004_has_error(telegram)) return fail_test(ctx, info, info.fault_line);
    ctx.add_line(info.pass_line);
    ctx.add_line(end_line(info));

    if (ctx.extended) {
        write_detail_heading(ctx, info);
        ctx.add_line("1m Metar: " + latin1_to_utf8(telegram.m1_metar));
        ctx.add_line("1m intensity: " + latin1_to_utf8(telegram.m1_intensity) + " mm/h");
        ctx.add_line("raw");
        ctx.add_line(latin1_to_utf8(answer.inhalt));
    }
    return true;
}

}  // namespace st
