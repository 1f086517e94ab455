#pragma once
// The light sensor test: identification, status and, in the extended
// edition, the detailed readings of the V5 protocol.
#include "common/routine_frame.h"

namespace st {

extern const RoutineInfo kLightSensorInfo;
bool light_sensor_test(TestContext& ctx);

}  // namespace st
