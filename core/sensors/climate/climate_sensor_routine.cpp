#include "sensors/climate/climate_sensor_routine.h"

#include <algorithm>
#include <exception>

#include "common/numbers.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "sensors/climate/climate_ascii_link.h"

namespace st {

namespace {

std::string unsigned_text(uint32_t v) { return std::to_string(v); }

void write_modbus_details(TestContext& ctx, const ClimateModbusData& d) {
    auto line = [&ctx](const std::string& text) { ctx.add_line(text); };
    line(" ");
    line("Detailed information");
    line("SN: " + unsigned_text(d.serial_number));
    line("Average wind speed: " + float_to_str(d.wind_speed_avg) + "m/s");
    line("Average wind direction: " + float_to_str(d.wind_direction_avg) + "°");
    line("Air temperature: " + float_to_str(d.air_temperature) + "°C");
    line("Housing temperature: " + float_to_str(d.housing_temperature) + "°C");
    line("Acoustical temperature: " + float_to_str(d.acoustic_temperature) + "°C");
    line("Uncorrected air temperature: " + float_to_str(d.air_temperature_uncorrected) + "°C");
    line("Rel. humidity: " + float_to_str(d.rel_humidity) + "%");
    line("Dew-point temperature: " + float_to_str(d.dew_point) + "°C");
    line("Abs. air pressure: " + float_to_str(d.air_pressure_abs) + "hPa");
    line("Rel. air pressure: " + float_to_str(d.air_pressure_rel) + "hPa");
    line("Brightness north: " + float_to_str(d.brightness_north_klux) + "klux");
    line("Brightness east: " + float_to_str(d.brightness_east_klux) + "klux");
    line("Brightness south: " + float_to_str(d.brightness_south_klux) + "klux");
    line("Brightness west: " + float_to_str(d.brightness_west_klux) + "klux");
    line("Brightness direction: " + unsigned_text(d.brightness_direction) + "°");
    line("Brightness max.: " + float_to_str(d.brightness_max_klux) + "klux");
    line("Precipitation status: " + unsigned_text(d.rain_state));
    line("Precipitation intensity: " + float_to_str(d.rain_intensity) + "mm/h");
    line("Precipitation amount: " + float_to_str(d.rain_amount) + "mm/d");
    line("Type of Precipitation: " + d.rain_type_text);
    line("Type of Precipitation no: " + unsigned_text(d.rain_type));
    line("Date: " + climate_date_text(d.date));
    line("Time: " + climate_time_text(d.time));
    line("Longitude: " + float_to_str(d.longitude) + "°");
    line("Latitude: " + float_to_str(d.latitude) + "°");
    line("Sun elevation: " + float_to_str(d.sun_elevation) + "°");
    line("Sun azimuth: " + float_to_str(d.sun_azimuth) + "°");
    line("Height: " + int_to_str(d.height) + "m");
    line("Sensor state: " + unsigned_text(d.sensor_state));
    line(std::string("Generel error: ") + (d.general_error ? "True" : "False"));
    line(std::string("Static error: ") + (d.static_error ? "True" : "False"));
    line(d.heater_on ? "Heater on" : "Heater off");
    line("Sensor supply: " + float_to_str(d.supply_voltage) + "V");
    line("Live counter: " + unsigned_text(d.live_counter) + "ms");
}

void write_thies_details(TestContext& ctx, const ClimateTelegram4& r) {
    // the values are the telegram's own texts, the first with its STX
    auto line = [&ctx](const char* label, const std::string& value, const char* unit) {
        ctx.add_line(label + latin1_to_utf8(value) + unit);
    };
    ctx.add_line("");
    ctx.add_line("detailed information");
    line("Windspeed: ", r.wind_speed, " m/s");
    line("Wind direction: ", r.wind_direction, " °");
    line("Temperature: ", r.temperature, " °C");
    line("Rel. Humidity: ", r.rel_humidity, " %");
    line("Air pressure: ", r.air_pressure, " hPa");
    line("Brightness: ", r.brightness_max, " lux");
    line("Brightness direction: ", r.brightness_direction, " °");
    line("Precipitation intensity: ", r.rain_intensity, " mm/h");
    line("Precipitation status: ", r.rain_status, "");
    line("Latitude: ", r.latitude, "");
    line("Longitude: ", r.longitude, "");
    line("Height: ", r.height, " m");
    line("Elevation sun: ", r.sun_elevation, " °");
    line("Azimuth sun: ", r.sun_azimuth, " °");
    line("Date: ", r.date, "");
    line("Time: ", r.time, "");
}

// Inserts `mark` before the character at `pos`, appending when the text is
// shorter.
void insert_at(std::string& s, long pos, char mark) {
    const size_t at = static_cast<size_t>(std::clamp<long>(pos, 0, static_cast<long>(s.size())));
    s.insert(at, 1, mark);
}

}  // namespace

std::string climate_date_text(uint32_t date) {
    if (date == 0) return "0";
    std::string s = std::to_string(date);
    insert_at(s, 4, '/');
    insert_at(s, 7, '/');
    return s;
}

std::string climate_time_text(uint32_t time) {
    if (time == 0) return "0";
    std::string s = std::to_string(time);
    const long digits = static_cast<long>(s.size());
    insert_at(s, digits - 2, ':');
    insert_at(s, digits - 4, ':');
    return s;
}

ClimateModbusData climate_read_via_modbus(TestContext& ctx) {
    // one call; the link makes its own attempts per register block
    ctx.report_protocol("Modbus");
    ClimateModbusData data =
        climate_modbus_read_data(ctx.transport, kClimateModbusSettings,
                                 [&ctx](int try_number, int tries) { ctx.report_try(try_number, tries); });
    for (const Fault& fault : data.exchanges) ctx.note_exchange(fault);
    if (!data.connected) ctx.pause(kClimateModbusPauseMs);
    return data;
}

// One ASCII exchange; what it came to is noted for the check's reason.
ClimateAsciiMessage climate_ascii_exchange(TestContext& ctx, const ClimateAsciiMessage& command) {
    ClimateAsciiAnswer answer = climate_ascii_exchange(ctx.transport, command);
    ctx.note_exchange(answer.fault);
    return std::move(answer.message);
}

ClimateTelegram4 climate_read_via_ascii(TestContext& ctx) {
    ctx.report_protocol("ASCII");
    ClimateTelegram4 record;
    bool last_answer_ok = false;
    for (int attempt = 0; attempt < kClimateAsciiAttempts; ++attempt) {
        ctx.report_try(attempt + 1, kClimateAsciiAttempts);
        const ClimateAsciiMessage serial_request = climate_ascii_serial_request(kClimateBusAddress);
        // the serial number query has no parameter: every attempt leaves an
        // empty line in the report
        ctx.add_line(latin1_to_utf8(serial_request.content));
        const ClimateAsciiMessage serial_answer = climate_ascii_exchange(ctx, serial_request);
        last_answer_ok = serial_answer.ok;
        if (serial_answer.ok) {
            const std::string serial = climate_ascii_decode_serial(serial_answer);
            const ClimateAsciiMessage answer =
                climate_ascii_exchange(ctx, climate_ascii_telegram4_request(kClimateBusAddress));
            last_answer_ok = answer.ok;
            record = climate_ascii_decode_telegram4(answer);
            record.serial_number = serial;
        }
        if (record.ok) break;
        ctx.pause(kClimateAsciiPauseMs);
    }
    ctx.report_try(0, 0);
    record.connected = last_answer_ok;
    return record;
}

// The pause and the detail heading differ by path; the routine
// picks them itself.
const RoutineInfo kClimateSensorInfo{
    .kind = Kind::ClimateSensor,
    .selector_entry = "climate sensor",
    .wording = "climate sensor",
    .pass_line = "Climate sensor OK",
    .no_answer_line = "Error: climate sensor does not respond!",
    .bad_answer_line = "Error: Response by the climate sensor incorrectly!",
    .fault_line = "",
    .pause_ms = 1000,
    .separator = "",
    .heading = "detailed information",
    .default_port = "9000",
    .worst_case_ms = 248000,
};

bool climate_sensor_test(TestContext& ctx) {
    const RoutineInfo& info = kClimateSensorInfo;
    if (!begin_test(ctx, info)) return false;

    // A converter that hangs up or answers badly costs the Modbus tries and
    // leads to the ASCII telegram like one that does not answer at all.
    const ClimateModbusData mb = climate_read_via_modbus(ctx);
    ClimateTelegram4 thies;
    if (!mb.connected) {
        // the Modbus tries are over; the ASCII attempts name their own
        ctx.report_try(0, 0);
        ctx.report_protocol(nullptr);
        ctx.report_phase(Phase::Fallback);
        thies = climate_read_via_ascii(ctx);
    }

    if (!mb.connected && !thies.connected) return fail_test(ctx, info, info.no_answer_line);
    // A decoded Modbus block vouches only for the Modbus report, which needs
    // the serial number too; without it the ASCII telegram is reported and
    // must have passed its own checks.
    if (!thies.ok && !(mb.connected && mb.decoded)) return fail_test(ctx, info, info.bad_answer_line);

    bool result = false;
    if (mb.connected) {
        try {
            ctx.add_line("Communication OK");
            ctx.add_line("Climate sensor communicate via Modbus protocol");
            ctx.serial_number = unsigned_text(mb.serial_number);
            ctx.add_line("SN: " + ctx.serial_number);
            const bool reports_error = mb.general_error || mb.static_error;
            if (reports_error) ctx.warn("Warning: climate reports an error");
            if (mb.ready) {
                ctx.add_line(info.pass_line);
                result = true;
            } else {
                ctx.warn("Warning: climate sensor not ready!");
                result = !reports_error;
            }
            ctx.add_line(end_line(info));
            if (ctx.extended) write_modbus_details(ctx, mb);
        } catch (const std::exception&) {
            ctx.add_line("Exception in MB Auswertung");
        }
    }
    if (thies.connected) {
        try {
            ctx.add_line("Communication OK");
            ctx.add_line("Climate sensor communicate via Thies protocol");
            result = true;
            ctx.serial_number = latin1_to_utf8(thies.serial_number);
            ctx.add_line("SN: " + ctx.serial_number);
            if (thies.ready) {
                ctx.add_line(info.pass_line);
            } else {
                ctx.warn("Warning: climate sensor not ready!");
            }
            ctx.add_line(end_line(info));
            if (ctx.extended) write_thies_details(ctx, thies);
        } catch (const std::exception&) {
            // the report ends where the error occurred
        }
    }
    return result;
}

}  // namespace st
