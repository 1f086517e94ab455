#pragma once
// The visibility sensor test: data message, then the status report.
#include "common/routine_frame.h"

namespace st {

extern const RoutineInfo kVisibilitySensorInfo;
bool visibility_sensor_test(TestContext& ctx);

}  // namespace st
