#include "sensors/hygro_thermo/hygro_thermo_routine.h"

#include "common/modbus_link.h"
#include "common/numbers.h"
#include "common/routine_frame.h"
#include "sensors/hygro_thermo/hygro_thermo_link.h"
#include "sensors/hygro_thermo/hygro_thermo_telegram.h"

namespace st {

namespace {

constexpr uint8_t kDeviceAddress = 1;
constexpr uint16_t kFirstRegister = 0;

}  // namespace

const RoutineInfo kHygroThermoInfo{
    .kind = Kind::HygroThermoTransmitter,
    .selector_entry = "hygro-thermo transmitter",
    .wording = "hygro-thermo transmitter",
    .pass_line = "hygro-thermo transmitter OK",
    .no_answer_line = "Error: hygro-thermo transmitter does not respond!",
    .bad_answer_line = "Error: Response by the hygro-thermo transmitter incorrectly!",
    .fault_line = "Error: hygro-thermo transmitter reports error!",
    .pause_ms = 500,
    .separator = "",
    .heading = "detailed information",
    .default_port = "9000",
    .worst_case_ms = 43000,
};

bool hygro_thermo_test(TestContext& ctx) {
    const RoutineInfo& info = kHygroThermoInfo;
    if (!begin_test(ctx, info)) return false;

    // every try replaces the outcome of the one before; only the last counts
    bool answered = false;
    hygro_thermo_readings values;
    run_tries(ctx, kMaxTries, info.pause_ms, [&] {
        const ModbusWords got = modbus_rtu_call(
            ctx.transport, hygro_thermo_request(kDeviceAddress, kFirstRegister, kHygroThermoValueRegisters),
            kHygroThermoTiming);
        ctx.note_exchange(got.fault);
        answered = got.ok();
        values = answered ? hygro_thermo_read_values(*got.value) : hygro_thermo_readings{};
        return answered && values.ok;
    });

    // an exception answer or a broken frame counts as no answer; a sound
    // frame with too few registers as a wrong one
    if (!answered) return fail_test(ctx, info, info.no_answer_line);
    if (!values.ok) return fail_test(ctx, info, info.bad_answer_line);

    ctx.add_line("Communication OK");
    ctx.outcome.serial_number = int_to_str(values.serial_number);
    ctx.add_line("SN: " + ctx.outcome.serial_number);
    if (values.temperature_status != 0 || values.humidity_status != 0) return fail_test(ctx, info, info.fault_line);
    ctx.add_line(info.pass_line);
    ctx.add_line(end_line(info));

    if (ctx.extended) {
        write_detail_heading(ctx, info);
        // the single is widened exactly: 21.3 shows as 21,2999992370605
        // bare numbers in the report, so readings without unit
        add_reading_line(ctx, "temperature: ", "temperature", static_cast<double>(values.temperature), "");
        add_reading_line(ctx, "humidity: ", "relative_humidity", static_cast<double>(values.humidity), "");
    }
    return true;
}

}  // namespace st
