#pragma once
// The precipitation monitor test: telegram 4 and its status flags.
#include "common/routine_frame.h"

namespace st {

extern const RoutineInfo kPrecipitationMonitorInfo;
bool precipitation_monitor_test(TestContext& ctx);

}  // namespace st
