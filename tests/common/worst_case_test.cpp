// A kind's worst case (the progress shown to users and the order a site's
// endpoints start in) follows from its timing rows, tries and pauses: a
// device that accepts and never answers, or never accepts, keeps each try
// for its longest wait, then the pause; one second more covers the start
// and end of the routine.
#include <gtest/gtest.h>

#include <algorithm>

#include "checks.h"
#include "converter/converter_check.h"
#include "sensors/climate/climate_ascii_link.h"
#include "sensors/climate/climate_modbus_link.h"
#include "sensors/climate/climate_sensor_routine.h"
#include "sensors/hygro_thermo/hygro_thermo_link.h"
#include "sensors/ispin/ispin_routine.h"
#include "sensors/light/light_link.h"
#include "sensors/precipitation/precipitation_link.h"

namespace st {
namespace {

constexpr int32_t kRoutineSlackMs = 1000;

// The longest one exchange of `timing` waits for a device that never
// answers: the connect time, or the settle time and the wait for the first
// byte within the answer time.
int32_t silent_exchange_ms(const Timing& t) {
    return std::max(t.connect_ms, t.settle_ms + std::min(t.answer_ms, t.quiet_ms + t.first_byte_ms));
}

TEST(WorstCase, FollowsTheTimingRows) {
    const struct {
        Kind kind;
        Timing timing;  // of each try's exchange
        int tries;
    } rows[] = {
        {Kind::LightSensor, light_timing(kLightTimeoutMs), kMaxTries},
        {Kind::PrecipitationMonitor, kPrecipitationTiming, kMaxTries},
        {Kind::HygroThermoTransmitter, kHygroThermoTiming, kMaxTries},
        {Kind::ISpinSensor, ispin_timing(kIspinCheckSettings), kMaxTries},
        {Kind::ConverterTest, kConverterPageTiming, 1},
    };
    for (const auto& row : rows) {
        const RoutineInfo& info = routine_info(row.kind);
        SCOPED_TRACE(info.selector_entry);
        EXPECT_EQ(info.worst_case_ms, row.tries * (silent_exchange_ms(row.timing) + info.pause_ms) + kRoutineSlackMs);
    }
}

// The climate sensor reads its serial number and its data block over
// Modbus, each block with attempts of its own, pauses once, then tries its
// ASCII protocol.
TEST(WorstCase, OfTheClimateSensorIsBothItsProtocols) {
    const int32_t modbus =
        2 * kClimateModbusAttempts * silent_exchange_ms(climate_modbus_timing(kClimateModbusSettings)) +
        kClimateModbusPauseMs;
    const int32_t ascii = kClimateAsciiAttempts * (silent_exchange_ms(kClimateAsciiTiming) + kClimateAsciiPauseMs);
    EXPECT_EQ(routine_info(Kind::ClimateSensor).worst_case_ms, modbus + ascii + kRoutineSlackMs);
}

}  // namespace
}  // namespace st
