/*
 * Turns the raw register block into readings in engineering units. climate_modbus_decode joins
 * register pairs into 32-bit numbers, scales them, and then derives the state flags and the
 * precipitation text from values it has already decoded. The same pass watches for missing values
 * and records the result in one flag for the whole block. There is no failure path, so the caller
 * must pass a block that was really received.
 */
#include "sensors/climate/climate_modbus_frame.h"

#include "common/tools.h"

namespace st {

namespace {

constexpr uint32_t kUnsignedMissing = 0xFFFFFFFFu;
constexpr int32_t kSignedMissing = 0x7FFFFFFF;

// The high word is widened before the shift because a uint16_t would promote to int, where
// shifting 0x8000 or more overflows. Registers 0x0001 and 0x0002 give 65538. r[k + 1] is
// unchecked, so k may be at most 86.
uint32_t pair(const ClimateModbusBlock& r, size_t k) { return (static_cast<uint32_t>(r[k]) << 16) | r[k + 1]; }

}  // namespace

std::string climate_rain_type_text(uint32_t code) {
    switch (code) {
        case 0: return "No precipitation";
        case 40: return "Precipitation present";
        case 51: return "Light drizzle";
        case 52: return "Moderate drizzle";
        case 53: return "Strong drizzle";
        case 61: return "Light rain";
        case 62: return "Moderate rain";
        case 63: return "Strong rain";
        case 67: return "Light rain and/or drizzle with snow";
        case 68: return "Moderate rain and/or drizzle with snow";
        case 70: return "Snow";
        case 71: return "Light snow";
        case 72: return "Moderate snow";
        case 73: return "Strong snow";
        case 74: return "Ice grains";
        case 89: return "Strong hail";
        default: return {};
    }
}

ClimateModbusData climate_modbus_decode(const ClimateModbusBlock& r) {
    ClimateModbusData d;
    // Starts true and is cleared by u and s, so it has to be set before the first value is read.
    d.ready = true;
    // Each value is two registers, high-order word first; an all-ones
    // unsigned or 0x7FFFFFFF signed value means the sensor has none.
    auto u = [&](size_t k) -> uint32_t {
        const uint32_t v = pair(r, k);
        if (v == kUnsignedMissing) {
            d.ready = false;
            return 0;
        }
        return v;
    };
    auto s = [&](size_t k) -> int32_t {
        // The same 32 bits read as two's complement: 0xFFFF and 0xFFCE give -50, which is -5.0 °C
        // after scaling.
        const int32_t v = static_cast<int32_t>(pair(r, k));
        if (v == kSignedMissing) {
            d.ready = false;
            return 0;
        }
        return v;
    };

    // The index is the offset within the block, and the double divisor keeps the decimals: a raw
    // 57 becomes 5.7 m/s.
    d.wind_speed_avg = u(0) / 10.0;
    d.wind_direction_avg = u(2) / 10.0;
    d.air_temperature = s(4) / 10.0;
    d.housing_temperature = s(6) / 10.0;
    d.acoustic_temperature = s(8) / 10.0;
    d.air_temperature_uncorrected = s(10) / 10.0;
    d.rel_humidity = u(12) / 10.0;
    d.dew_point = s(14) / 10.0;
    d.air_pressure_abs = u(16) / 100.0;
    d.air_pressure_rel = u(18) / 100.0;
    d.brightness_north_klux = u(20) / 10.0;
    d.brightness_east_klux = u(22) / 10.0;
    d.brightness_south_klux = u(24) / 10.0;
    d.brightness_west_klux = u(26) / 10.0;
    d.brightness_direction = u(28);
    d.brightness_max_klux = u(30) / 10.0;
    d.rain_state = u(32);
    d.rain_intensity = u(34) / 1000.0;
    d.rain_amount = u(36) / 1000.0;
    d.rain_type = u(38);
    d.date = u(40);
    d.time = u(42);
    d.longitude = s(44) / 1000000.0;
    d.latitude = s(46) / 1000000.0;
    d.sun_elevation = s(48) / 10.0;
    d.sun_azimuth = s(50) / 10.0;
    d.height = s(52);
    d.sensor_state = u(54);
    d.supply_voltage = u(56) / 10.0;
    d.live_counter = u(58);
    // registers 60 to 87 are read but carry nothing the test reports

    d.general_error = (d.sensor_state & bit_value(0)) != 0;
    d.static_error = (d.sensor_state & bit_value(5)) != 0;
    d.heater_on = (d.sensor_state & bit_value(7)) != 0;
    d.rain_type_text = climate_rain_type_text(d.rain_type);
    // Says that decoding ran, not that every value was present; that is what ready tells.
    d.decoded = true;
    return d;
}

}  // namespace st
