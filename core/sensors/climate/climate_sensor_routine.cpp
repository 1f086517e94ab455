/*
 * Runs the climate sensor test and writes its report. Modbus is tried first, and if it does not
 * bring both serial number and data block, the ASCII protocol is asked instead. Both paths return
 * a record and log their exchanges in the context, and two checks then separate no answer from a
 * bad answer. Whichever record is connected supplies the serial number, the warnings and the
 * verdict, with the detail lists added for an extended report. begin_test has to succeed before
 * either read, because both use the transport it prepared.
 */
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

// Writes every decoded value in a fixed order. Values that were missing on the wire arrive here as
// 0 and are printed like real zeros, so the reader depends on the not-ready warning given earlier
// in the report.
void write_modbus_details(TestContext& ctx, const ClimateModbusData& d) {
    auto line = [&ctx](const std::string& text) { ctx.add_line(text); };
    // the whole numbers (a direction, the height, the live counter) show
    // alike as integers and as readings
    auto reading = [&ctx](const char* label, const char* name, double value, const char* unit) {
        add_reading_line(ctx, label, name, value, unit);
    };
    line(" ");
    line("Detailed information");
    line("SN: " + unsigned_text(d.serial_number));
    reading("Average wind speed: ", "wind_speed_avg", d.wind_speed_avg, "m/s");
    reading("Average wind direction: ", "wind_direction_avg", d.wind_direction_avg, "°");
    reading("Air temperature: ", "air_temperature", d.air_temperature, "°C");
    reading("Housing temperature: ", "housing_temperature", d.housing_temperature, "°C");
    reading("Acoustical temperature: ", "acoustic_temperature", d.acoustic_temperature, "°C");
    reading("Uncorrected air temperature: ", "air_temperature_uncorrected", d.air_temperature_uncorrected, "°C");
    reading("Rel. humidity: ", "relative_humidity", d.rel_humidity, "%");
    reading("Dew-point temperature: ", "dew_point_temperature", d.dew_point, "°C");
    reading("Abs. air pressure: ", "air_pressure_abs", d.air_pressure_abs, "hPa");
    reading("Rel. air pressure: ", "air_pressure_rel", d.air_pressure_rel, "hPa");
    reading("Brightness north: ", "brightness_north", d.brightness_north_klux, "klux");
    reading("Brightness east: ", "brightness_east", d.brightness_east_klux, "klux");
    reading("Brightness south: ", "brightness_south", d.brightness_south_klux, "klux");
    reading("Brightness west: ", "brightness_west", d.brightness_west_klux, "klux");
    reading("Brightness direction: ", "brightness_direction", d.brightness_direction, "°");
    reading("Brightness max.: ", "brightness_max", d.brightness_max_klux, "klux");
    line("Precipitation status: " + unsigned_text(d.rain_state));
    reading("Precipitation intensity: ", "precipitation_intensity", d.rain_intensity, "mm/h");
    reading("Precipitation amount: ", "precipitation_amount", d.rain_amount, "mm/d");
    line("Type of Precipitation: " + d.rain_type_text);
    // The number is printed beside the text because the text is empty for a code the table does
    // not know: code 60 would leave the line above blank after its label.
    line("Type of Precipitation no: " + unsigned_text(d.rain_type));
    line("Date: " + climate_date_text(d.date));
    line("Time: " + climate_time_text(d.time));
    reading("Longitude: ", "longitude", d.longitude, "°");
    reading("Latitude: ", "latitude", d.latitude, "°");
    reading("Sun elevation: ", "sun_elevation", d.sun_elevation, "°");
    reading("Sun azimuth: ", "sun_azimuth", d.sun_azimuth, "°");
    reading("Height: ", "height", d.height, "m");
    line("Sensor state: " + unsigned_text(d.sensor_state));
    line(std::string("Generel error: ") + (d.general_error ? "True" : "False"));
    line(std::string("Static error: ") + (d.static_error ? "True" : "False"));
    line(d.heater_on ? "Heater on" : "Heater off");
    reading("Sensor supply: ", "supply_voltage", d.supply_voltage, "V");
    reading("Live counter: ", "live_counter", d.live_counter, "ms");
}

void write_thies_details(TestContext& ctx, const ClimateTelegram4& r) {
    // the values are the telegram's own texts, the first with its STX
    auto line = [&ctx](const char* label, const std::string& value, const char* unit) {
        // Telegram text holds one byte per character, so it is converted to UTF-8 before it is
        // joined with the label and unit, which are already in the report's encoding.
        ctx.add_line(label + latin1_to_utf8(value) + unit);
    };
    auto reading = [&ctx](const char* label, const char* name, const std::string& value, const char* unit) {
        add_text_reading_line(ctx, label, name, value, unit);
    };
    ctx.add_line("");
    ctx.add_line("detailed information");
    reading("Windspeed: ", "wind_speed", r.wind_speed, " m/s");
    reading("Wind direction: ", "wind_direction", r.wind_direction, " °");
    reading("Temperature: ", "air_temperature", r.temperature, " °C");
    reading("Rel. Humidity: ", "relative_humidity", r.rel_humidity, " %");
    reading("Air pressure: ", "air_pressure", r.air_pressure, " hPa");
    reading("Brightness: ", "brightness_max", r.brightness_max, " lux");
    reading("Brightness direction: ", "brightness_direction", r.brightness_direction, " °");
    reading("Precipitation intensity: ", "precipitation_intensity", r.rain_intensity, " mm/h");
    line("Precipitation status: ", r.rain_status, "");
    reading("Latitude: ", "latitude", r.latitude, "");
    reading("Longitude: ", "longitude", r.longitude, "");
    reading("Height: ", "height", r.height, " m");
    reading("Elevation sun: ", "sun_elevation", r.sun_elevation, " °");
    reading("Azimuth sun: ", "sun_azimuth", r.sun_azimuth, " °");
    line("Date: ", r.date, "");
    line("Time: ", r.time, "");
}

// Inserts `mark` before the character at `pos`, appending when the text is
// shorter.
void insert_at(std::string& s, long pos, char mark) {
    // The position is signed because callers compute it by subtraction. A negative one is clamped
    // to 0 and puts the mark in front, so a short number cannot lead to an insert outside the
    // string.
    const size_t at = static_cast<size_t>(std::clamp<long>(pos, 0, static_cast<long>(s.size())));
    s.insert(at, 1, mark);
}

}  // namespace

std::string climate_date_text(uint32_t date) {
    if (date == 0) return "0";
    std::string s = std::to_string(date);
    // The second position counts the slash inserted here: 12345678 becomes 1234/5678 and then,
    // with the mark at index 7, 1234/56/78.
    insert_at(s, 4, '/');
    insert_at(s, 7, '/');
    return s;
}

std::string climate_time_text(uint32_t time) {
    if (time == 0) return "0";
    std::string s = std::to_string(time);
    // The length is taken before any colon goes in, and the right colon is placed first so that
    // the left position stays valid. For 93005 there are 5 digits: index 3 gives 930:05, then
    // index 1 gives 9:30:05. Counting from the right is what copes with the lost leading zero of
    // the hour.
    const long digits = static_cast<long>(s.size());
    insert_at(s, digits - 2, ':');
    insert_at(s, digits - 4, ':');
    return s;
}

ClimateModbusData climate_read_via_modbus(TestContext& ctx) {
    // one call; the link makes its own attempts per register block
    ctx.report_protocol("Modbus");
    // The callback holds ctx by reference, which is fine as long as it is called just during this
    // read.
    ClimateModbusData data =
        climate_modbus_read_data(ctx.transport, kClimateModbusSettings,
                                 [&ctx](int try_number, int tries) { ctx.report_try(try_number, tries); });
    // The faults are passed on after the read has finished, in the order of the block reads: up to
    // six for the serial number, then up to six for the data block.
    for (const Fault& fault : data.exchanges) ctx.note_exchange(fault);
    // Waits just on failure, which gives the converter a moment before the ASCII attempts open
    // their connections.
    if (!data.connected) ctx.pause(kClimateModbusPauseMs);
    return data;
}

// One ASCII exchange; what it came to is noted for the check's reason.
ClimateAsciiMessage climate_ascii_exchange(TestContext& ctx, const ClimateAsciiMessage& command) {
    // The first argument selects the overload: with a transport this is the link's exchange, not a
    // call to itself.
    ClimateAsciiAnswer answer = climate_ascii_exchange(ctx.transport, command);
    ctx.note_exchange(answer.fault);
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return.
    return std::move(answer.message);
}

// Each attempt asks for the serial number first and requests telegram 4 just when that was
// answered. The loop ends with the first telegram that passes its checks.
ClimateTelegram4 climate_read_via_ascii(TestContext& ctx) {
    ctx.report_protocol("ASCII");
    ClimateTelegram4 record;
    // Follows the latest exchange, not the best one. If an early attempt was answered but the last
    // serial number query is not, the record ends up as not connected.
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
            // The exchange itself went well here, but the text is not a valid telegram 4. The
            // extra note records that, since the exchange's own note cannot know it.
            if (answer.ok && !record.ok) ctx.note_exchange(foreign_answer(ctx.transport, answer.content));
            // Set after decoding, because the decoder's result replaces the whole record and would
            // wipe a serial number stored earlier.
            record.serial_number = serial;
        }
        if (record.ok) break;
        // Also runs after the last failed attempt, so four failures cost four pauses.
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
    .worst_case_ms = 225850,
};

bool climate_sensor_test(TestContext& ctx) {
    const RoutineInfo& info = kClimateSensorInfo;
    if (!begin_test(ctx, info)) return false;

    // A converter that hangs up or answers badly costs the Modbus tries and
    // leads to the ASCII telegram like one that does not answer at all.
    const ClimateModbusData mb = climate_read_via_modbus(ctx);
    // Stays at its defaults when Modbus succeeds. With connected and ok both false, the ASCII
    // report below is then skipped.
    ClimateTelegram4 thies;
    if (!mb.connected) {
        // the Modbus tries are over; the ASCII attempts name their own
        ctx.report_try(0, 0);
        ctx.report_protocol(nullptr);
        ctx.report_phase(Phase::Fallback);
        thies = climate_read_via_ascii(ctx);
    }

    // Silence on both paths is tested before content, so a sensor that never answered is not
    // reported as one that answered badly.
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
            // Stored in the outcome first and printed from there, so the report line and the
            // outcome show the same number.
            ctx.outcome.serial_number = unsigned_text(mb.serial_number);
            ctx.add_line("SN: " + ctx.outcome.serial_number);
            // The error bits always bring a warning but decide the verdict just when values are
            // missing. A ready sensor with the static error bit set passes with a warning; one
            // that is not ready passes without error bits and fails with either of them.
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
            // Comes after the verdict is set, so an exception while writing the details leaves the
            // result as it was.
            if (ctx.extended) write_modbus_details(ctx, mb);
        } catch (const std::exception&) {
            ctx.add_line("Exception in MB Auswertung");
        }
    }
    // After the checks above exactly one of the two report blocks runs: a connected Modbus record
    // means ASCII was never asked, and without one the ASCII record must be connected to get here.
    if (thies.connected) {
        try {
            ctx.add_line("Communication OK");
            ctx.add_line("Climate sensor communicate via Thies protocol");
            // The telegram has already passed its checks at this point, so the test counts as
            // passed. A value marked as not measured adds a warning below but does not change the
            // result.
            result = true;
            ctx.outcome.serial_number = latin1_to_utf8(thies.serial_number);
            ctx.add_line("SN: " + ctx.outcome.serial_number);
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
