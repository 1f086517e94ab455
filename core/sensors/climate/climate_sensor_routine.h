#pragma once
// The climate sensor test: Modbus RTU first, the Thies ASCII telegram only
// when Modbus brings no connection.
#include <cstdint>
#include <string>

#include "common/routine_context.h"
#include "common/routine_frame.h"
#include "sensors/climate/climate_ascii_telegram.h"
#include "sensors/climate/climate_modbus_link.h"

namespace st {

extern const RoutineInfo kClimateSensorInfo;
bool climate_sensor_test(TestContext& ctx);

// Unit 1, 15 s for an answer, 2 s to connect.
inline constexpr ClimateModbusSettings kClimateModbusSettings{1, 15000, 2000};
inline constexpr uint8_t kClimateBusAddress = 1;
inline constexpr int32_t kClimateModbusPauseMs = 250;
inline constexpr int32_t kClimateAsciiPauseMs = 1000;
inline constexpr int kClimateAsciiAttempts = 4;

// Both use the transport as begin_test aimed it.
ClimateModbusData climate_read_via_modbus(TestContext& ctx);
ClimateTelegram4 climate_read_via_ascii(TestContext& ctx);

// yyyymmdd -> "yyyy/mm/dd", hhmmss -> "h:mm:ss"; 0 stays "0".
std::string climate_date_text(uint32_t date);
std::string climate_time_text(uint32_t time);

}  // namespace st
