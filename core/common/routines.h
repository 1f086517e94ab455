#pragma once
// The seven test routines, in the order of the selector (index 0 to 6).
// Each clears the log, writes its report and returns true only for a pass.
#include <string_view>

#include "common/routine_context.h"

namespace st {

bool light_sensor_test(TestContext& ctx);           // 0
bool precipitation_monitor_test(TestContext& ctx);  // 1
bool hygro_thermo_test(TestContext& ctx);           // 2
bool climate_sensor_test(TestContext& ctx);         // 3
bool visibility_sensor_test(TestContext& ctx);      // 4
bool ispin_test(TestContext& ctx);                  // 5
bool converter_check(TestContext& ctx);             // 6

enum class Verdict { Pass, Fail, Cancelled };
const char* verdict_text(Verdict verdict);  // "pass", "fail", "cancelled"

using Routine = bool (*)(TestContext&);
// nullptr for an index outside 0..6.
Routine routine_for_index(int index);
// Runs the routine of the index; an index without routine gives false and
// writes nothing. An error that escapes the routine ends the test: one line
// "Error: test aborted: <what>" and false.
// A cancelled test (ctx.cancellation, or the thread's own) ends with the
// lines "Test cancelled" and the routine's end line, and fails.
bool run_routine(int index, TestContext& ctx);
// The same, telling a cancelled test apart from a failed one.
Verdict run_check(int index, TestContext& ctx);
// Index of a selector entry text (exact match), or -1.
int selector_index(std::string_view entry_text);
// Default port text for the selector entry of an index.
const char* default_port_for_index(int index);

}  // namespace st
