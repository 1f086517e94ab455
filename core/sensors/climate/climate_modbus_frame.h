#pragma once
// Climate sensor over Modbus RTU, as bytes: the register read request,
// where its answer ends and whether it is the answer asked for, and the
// decoding of the 88 input registers of the data block. Nothing here
// touches a connection.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/link.h"

namespace st {

inline constexpr uint8_t kClimateModbusReadHolding = 3;
inline constexpr uint8_t kClimateModbusReadInput = 4;
inline constexpr uint16_t kClimateModbusSerialAddress = 40007;
inline constexpr uint16_t kClimateModbusSerialRegisters = 2;
inline constexpr uint16_t kClimateModbusDataAddress = 35001;
inline constexpr uint16_t kClimateModbusDataRegisters = 88;
// The longest answer to a register read: 125 registers and five bytes.
inline constexpr size_t kClimateModbusMaxAnswerBytes = 255;

using ClimateModbusBlock = std::array<uint16_t, kClimateModbusDataRegisters>;

// The 8-byte request: unit, function, start address, count, CRC (low byte first).
std::string climate_modbus_request(uint8_t unit_id, uint8_t function_code, uint16_t start, uint16_t count);

// The sensor's answer to a read of `count` registers (1 to 125) with
// function 3 or 4 from unit `unit_id` is exactly
//     unit | function | byte count = 2 * count | registers, high byte first | CRC-16, low byte first
// (2 * count + 5 bytes; the CRC covers everything before it). The bytes are
// invalid as soon as one shows they cannot be that answer: "foreign unit",
// "exception N" (the function with bit 7 set, N its exception code),
// "wrong function", "wrong byte count" (such as 255), "bad CRC"; a read of
// no register or of more than 125 has none ("no such read"). The answer is
// complete with its CRC: bytes after it are not part of it.
FrameCut cut_climate_modbus_answer(std::string_view received, uint8_t unit_id, uint8_t function_code, uint16_t count);

// The registers of a complete answer (as cut above), in machine order.
std::vector<uint16_t> climate_modbus_registers(std::string_view answer);

// The data block read: the readings, the sensor state and its bits.
struct ClimateModbusData {
    bool connected = false;      // serial number and data block were both read
    bool decoded = false;        // the data block was decoded
    bool general_error = false;  // sensor state bit 0
    bool static_error = false;   // sensor state bit 5
    bool heater_on = false;      // sensor state bit 7
    bool ready = false;          // no value carried its not-available marker
    uint32_t serial_number = 0;
    double wind_speed_avg = 0;               // m/s
    double wind_direction_avg = 0;           // degrees
    double air_temperature = 0;              // °C
    double housing_temperature = 0;          // °C
    double acoustic_temperature = 0;         // °C
    double air_temperature_uncorrected = 0;  // °C
    double rel_humidity = 0;                 // %
    double dew_point = 0;                    // °C
    double air_pressure_abs = 0;             // hPa
    double air_pressure_rel = 0;             // hPa
    double brightness_north_klux = 0;
    double brightness_east_klux = 0;
    double brightness_south_klux = 0;
    double brightness_west_klux = 0;
    uint32_t brightness_direction = 0;  // degrees
    double brightness_max_klux = 0;
    uint32_t rain_state = 0;
    double rain_intensity = 0;  // mm/h
    double rain_amount = 0;     // mm/d
    uint32_t rain_type = 0;
    std::string rain_type_text;
    uint32_t date = 0;  // yyyymmdd
    uint32_t time = 0;  // hhmmss
    double longitude = 0;
    double latitude = 0;
    double sun_elevation = 0;
    double sun_azimuth = 0;
    int32_t height = 0;  // m
    uint32_t sensor_state = 0;
    double supply_voltage = 0;  // V
    uint32_t live_counter = 0;
    // what each block read came to, in order
    std::vector<Fault> exchanges;
};

ClimateModbusData climate_modbus_decode(const ClimateModbusBlock& registers);

// Text for a precipitation type code; empty for an unknown code.
std::string climate_rain_type_text(uint32_t code);

}  // namespace st
