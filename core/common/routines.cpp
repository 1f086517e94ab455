/*
 * Turns a selector index into a test routine, runs it and reduces the outcome to a Verdict.
 * routine_for_index guards the range, run_check puts a cancellation in force around the routine
 * and turns exceptions into report lines, and run_routine narrows the verdict to a bool. The
 * table, routine_info and default_port_for_index share one numbering, so they must change
 * together.
 */
#include "common/routines.h"

#include <exception>
#include <string>

#include "common/cancel.h"
#include "common/routine_frame.h"

namespace st {

Routine routine_for_index(int index) {
    static constexpr Routine kTable[kRoutineCount] = {
        light_sensor_test, precipitation_monitor_test, hygro_thermo_test, climate_sensor_test,
        visibility_sensor_test, ispin_test, converter_check,
    };
    if (index < 0 || index >= kRoutineCount) return nullptr;
    return kTable[index];
}

const char* verdict_text(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass: return "pass";
        case Verdict::Fail: return "fail";
        case Verdict::Cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumerators; it reads as a failure, not as a pass.
    return "fail";
}

Verdict run_check(int index, TestContext& ctx) {
    const Routine routine = routine_for_index(index);
    if (routine == nullptr) return Verdict::Fail;
    // The context's own cancellation wins; without one, the thread's current one stays in force
    // for the routine.
    const CancelScope scope(ctx.cancellation != nullptr ? ctx.cancellation : current_cancellation());
    try {
        return routine(ctx) ? Verdict::Pass : Verdict::Fail;
    } catch (const Cancelled&) {
        ctx.add_line("Test cancelled");
        ctx.add_line(end_line(*routine_info(index)));
        return Verdict::Cancelled;
    } catch (const std::exception& e) {
        // The Modbus links let errors of the client pass while an answer is
        // awaited; the test then ends here, failed, with one line saying why.
        ctx.add_line(std::string("Error: test aborted: ") + e.what());
        return Verdict::Fail;
    }
}

bool run_routine(int index, TestContext& ctx) { return run_check(index, ctx) == Verdict::Pass; }

int selector_index(std::string_view entry_text) {
    for (int i = 0; i < kRoutineCount; ++i) {
        if (entry_text == routine_info(i)->selector_entry) return i;
    }
    return -1;
}

const char* default_port_for_index(int index) { return index == 5 ? "10502" : "9000"; }

}  // namespace st
