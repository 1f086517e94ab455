#pragma once
// The ISpin sensor test, and the texts of its report that are worth
// checking on their own.
#include <QLocale>
#include <string>

#include "common/routine_frame.h"
#include "sensors/ispin/ispin_link.h"

namespace st {

// The unit and answer time the test reads the sensor with.
inline constexpr IspinSettings kIspinCheckSettings{1, 15000};

extern const RoutineInfo kISpinSensorInfo;
bool ispin_test(TestContext& ctx);

// A date-time (days since 1899-12-30, fraction = time of day) as the user's
// locale writes it: short date (with the year in full), a blank, long time;
// the date alone at midnight. The time carries no zone: the sensor's clock
// has none. Empty for a value outside kIspinFirstDateTime (0100-01-01) to
// kIspinEndDateTime (10000-01-01, not included), and for one that is no number.
inline constexpr double kIspinFirstDateTime = -657434.0;
inline constexpr double kIspinEndDateTime = 2958466.0;
std::string ispin_date_time_text(double date_time, const QLocale& locale = QLocale());

}  // namespace st
