#pragma once
// The climate sensor test: Modbus RTU first, the Thies ASCII telegram only
// when Modbus brings no connection.
#include <cstdint>
#include <string>
#include "common/routine_frame.h"

#include "common/routine_context.h"
#include "sensors/climate/cs_mb_com.h"
#include "sensors/climate/cs_telegram.h"

namespace st {

extern const RoutineInfo kClimateSensorInfo;
bool climate_sensor_test(TestContext& ctx);

inline constexpr CS_MB_Settings kCsModbusSettings{1, 15000, 2000, 2000};
inline constexpr uint8_t kCsBusAddress = 1;
inline constexpr uint32_t kCsAsciiTimeoutMs = 10000;
inline constexpr int32_t kCsModbusPauseMs = 250;
inline constexpr int32_t kCsAsciiPauseMs = 1000;
inline constexpr int kCsAsciiAttempts = 4;

// Both set the client's host and port from the entries first.
CS_MB_WorkData cs_read_via_modbus(TestContext& ctx);
tr_00004_short_cs cs_read_via_thies(TestContext& ctx);

// yyyymmdd -> "yyyy/mm/dd", hhmmss -> "h:mm:ss"; 0 stays "0".
std::string cs_mb_date_text(uint32_t date);
std::string cs_mb_time_text(uint32_t time);

}  // namespace st
