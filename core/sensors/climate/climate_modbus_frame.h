#pragma once
// Climate sensor over Modbus RTU: its register blocks and the decoding of
// the 88 input registers of the data block (the framing is
// common/modbus_frame.h). Nothing here touches a connection.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fault.h"
#include "common/modbus_frame.h"

namespace st {

inline constexpr uint8_t kClimateModbusReadHolding = kModbusReadHoldingRegisters;
inline constexpr uint8_t kClimateModbusReadInput = kModbusReadInputRegisters;
inline constexpr uint16_t kClimateModbusSerialAddress = 40007;
inline constexpr uint16_t kClimateModbusSerialRegisters = 2;
inline constexpr uint16_t kClimateModbusDataAddress = 35001;
inline constexpr uint16_t kClimateModbusDataRegisters = 88;
// The longest answer to a register read: 125 registers and five bytes.
inline constexpr size_t kClimateModbusMaxAnswerBytes = 255;

using ClimateModbusBlock = std::array<uint16_t, kClimateModbusDataRegisters>;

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
