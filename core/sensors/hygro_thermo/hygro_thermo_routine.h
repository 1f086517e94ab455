#pragma once
// The hygro-thermo transmitter test: its value registers over Modbus RTU.
#include "common/routine_frame.h"

namespace st {

extern const RoutineInfo kHygroThermoInfo;
bool hygro_thermo_test(TestContext& ctx);

}  // namespace st
