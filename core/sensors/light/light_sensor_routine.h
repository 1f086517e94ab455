#pragma once
// The light sensor test: identification, status and, in the extended
// edition, the detailed readings of the V5 protocol.
#include <string>

#include "common/routine_frame.h"

namespace st {

extern const RoutineInfo kLightSensorInfo;
bool light_sensor_test(TestContext& ctx);

// The sensor's date and time (a Modified Julian Date) as
// "dd.mm.yyyy;hh:nn:ss"; empty when it is no valid date.
std::string light_date_time_text(double mjd);

}  // namespace st
