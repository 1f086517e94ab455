#include "sensors/climate/climate_sensor_routine.h"

#include <algorithm>
#include <exception>

#include "common/numbers.h"
#include "common/routine_frame.h"
#include "common/text.h"

namespace st {

namespace {

void set_target(TestContext& ctx) {
    ctx.tcp.Host = ctx.ip_text;
    ctx.tcp.Port = str_to_int(ctx.port_text);
}

std::string unsigned_text(uint32_t v) { return std::to_string(v); }

void write_modbus_details(TestContext& ctx, const CS_MB_WorkData& d) {
    auto line = [&ctx](const std::string& text) { ctx.add_line(text); };
    line(" ");
    line("Detailed information");
    line("SN: " + unsigned_text(d.SN));
    line("Average wind speed: " + float_to_str(d.WS_avg) + "m/s");
    line("Average wind direction: " + float_to_str(d.WD_avg) + "°");
    line("Air temperature: " + float_to_str(d.AT) + "°C");
    line("Housing temperature: " + float_to_str(d.GT) + "°C");
    line("Acoustical temperature: " + float_to_str(d.AkT) + "°C");
    line("Uncorrected air temperature: " + float_to_str(d.AT_ncorr) + "°C");
    line("Rel. humidity: " + float_to_str(d.RH) + "%");
    line("Dew-point temperature: " + float_to_str(d.TP) + "°C");
    line("Abs. air pressure: " + float_to_str(d.AP) + "hPa");
    line("Rel. air pressure: " + float_to_str(d.relAP) + "hPa");
    line("Brightness north: " + float_to_str(d.HellN_klux) + "klux");
    line("Brightness east: " + float_to_str(d.HellO_klux) + "klux");
    line("Brightness south: " + float_to_str(d.HellS_klux) + "klux");
    line("Brightness west: " + float_to_str(d.HellW_klux) + "klux");
    line("Brightness direction: " + unsigned_text(d.HellDir) + "°");
    line("Brightness max.: " + float_to_str(d.maxHell_klux) + "klux");
    line("Precipitation status: " + unsigned_text(d.rainState));
    line("Precipitation intensity: " + float_to_str(d.rainIntensity) + "mm/h");
    line("Precipitation amount: " + float_to_str(d.rainAmount) + "mm/d");
    line("Type of Precipitation: " + d.rainTypemsg);
    line("Type of Precipitation no: " + unsigned_text(d.rainType));
    line("Date: " + cs_mb_date_text(d.Date));
    line("Time: " + cs_mb_time_text(d.Time));
    line("Longitude: " + float_to_str(d.Longitude) + "°");
    line("Latitude: " + float_to_str(d.Latitude) + "°");
    line("Sun elevation: " + float_to_str(d.sunElev) + "°");
    line("Sun azimuth: " + float_to_str(d.sunAzi) + "°");
    line("Height: " + int_to_str(d.heigth) + "m");
    line("Sensor state: " + unsigned_text(d.sensorState));
    line(std::string("Generel error: ") + (d.GenError ? "True" : "False"));
    line(std::string("Static error: ") + (d.StatError ? "True" : "False"));
    line(d.Heater ? "Heater on" : "Heater off");
    line("Sensor supply: " + float_to_str(d.sensorSupply) + "V");
    line("Live counter: " + unsigned_text(d.LiveCounter) + "ms");
}

void write_thies_details(TestContext& ctx, const tr_00004_short_cs& r) {
    // the values are the telegram's own texts, the first with its STX
    auto line = [&ctx](const char* label, const std::string& value, const char* unit) {
        ctx.add_line(label + latin1_to_utf8(value) + unit);
    };
    ctx.add_line("");
    ctx.add_line("detailed information");
    line("Windspeed: ", r.windspeed, " m/s");
    line("Wind direction: ", r.winddirection, " °");
    line("Temperature: ", r.temperature, " °C");
    line("Rel. Humidity: ", r.relHumidity, " %");
    line("Air pressure: ", r.airPressure, " hPa");
    line("Brightness: ", r.brightnessMax, " lux");
    line("Brightness direction: ", r.dirBrightness, " °");
    line("Precipitation intensity: ", r.rainIntensity, " mm/h");
    line("Precipitation status: ", r.rainStatus, "");
    line("Latitude: ", r.Breitengrad, "");
    line("Longitude: ", r.Laengengrad, "");
    line("Height: ", r.Hoehe, " m");
    line("Elevation sun: ", r.Elev_sonne, " °");
    line("Azimuth sun: ", r.Azimut_sonne, " °");
    line("Date: ", r.Date, "");
    line("Time: ", r.time, "");
}

// Inserts `mark` before the character at `pos`, appending when the text is
// shorter.
void insert_at(std::string& s, long pos, char mark) {
    const size_t at = static_cast<size_t>(std::clamp<long>(pos, 0, static_cast<long>(s.size())));
    s.insert(at, 1, mark);
}

}  // namespace

std::string cs_mb_date_text(uint32_t date) {
    if (date == 0) return "0";
    std::string s = std::to_string(date);
    insert_at(s, 4, '/');
    insert_at(s, 7, '/');
    return s;
}

std::string cs_mb_time_text(uint32_t time) {
    if (time == 0) return "0";
    std::string s = std::to_string(time);
    const long digits = static_cast<long>(s.size());
    insert_at(s, digits - 2, ':');
    insert_at(s, digits - 4, ':');
    return s;
}

CS_MB_WorkData cs_read_via_modbus(TestContext& ctx) {
    set_target(ctx);
    // one call; the link makes its own 6 attempts per register block
    CS_MB_WorkData data = cs_mb_read_work_data(ctx.tcp, kCsModbusSettings);
    if (!data.ConOk) ctx.pause(kCsModbusPauseMs);
    return data;
}

tr_00004_short_cs cs_read_via_thies(TestContext& ctx) {
    set_target(ctx);
    ctx.tcp.ReadTimeout = kTestReadTimeoutMs;
    tr_00004_short_cs record;
    bool last_answer_ok = false;
    for (int attempt = 0; attempt < kCsAsciiAttempts; ++attempt) {
        ctx.report_try(attempt + 1, kCsAsciiAttempts);
        const CS_com_message sn_request = cs_request_sn(kCsBusAddress);
        // the serial number query has no parameter: every attempt leaves an
        // empty line in the report
        ctx.add_line(latin1_to_utf8(sn_request.inhalt));
        const CS_com_message sn_answer = cs_com_exchange(ctx.tcp, sn_request, kCsAsciiTimeoutMs);
        last_answer_ok = sn_answer.ok;
        if (sn_answer.ok) {
            const std::string sn = cs_decode_sn(sn_answer);
            const CS_com_message answer =
                cs_com_exchange(ctx.tcp, cs_request_tr_00004(kCsBusAddress), kCsAsciiTimeoutMs);
            last_answer_ok = answer.ok;
            record = cs_decode_tr_00004_short(answer);
            record.SN = sn;
        }
        if (record.ok) break;
        ctx.pause(kCsAsciiPauseMs);
    }
    ctx.report_try(0, 0);
    record.ConOk = last_answer_ok;
    return record;
}

// The pause, read time-out and detail heading differ by path; the routine
// picks them itself.
const RoutineInfo kClimateSensorInfo{
    Kind::ClimateSensor,
    "climate sensor",
    "climate sensor",
    "Climate sensor OK",
    "Error: climate sensor does not respond!",
    "Error: Response by the climate sensor incorrectly!",
    "",
    1000,
    "",
    "detailed information",
    "9000",
    248000,
};

bool climate_sensor_test(TestContext& ctx) {
    const RoutineInfo& info = kClimateSensorInfo;
    if (!begin_test(ctx, info)) return false;

    // A converter that hangs up or answers badly costs the Modbus tries and
    // leads to the ASCII telegram like one that does not answer at all.
    const CS_MB_WorkData mb = cs_read_via_modbus(ctx);
    tr_00004_short_cs thies;
    if (!mb.ConOk) {
        ctx.report_phase(Phase::Fallback);
        thies = cs_read_via_thies(ctx);
    }

    if (!mb.ConOk && !thies.ConOk) return fail_test(ctx, info, info.no_answer_line);
    // A decoded Modbus block vouches only for the Modbus report, which needs
    // the serial number too; without it the ASCII telegram is reported and
    // must have passed its own checks.
    if (!thies.ok && !(mb.ConOk && mb.RespOk)) return fail_test(ctx, info, info.bad_answer_line);

    bool result = false;
    if (mb.ConOk) {
        try {
            ctx.add_line("Communication OK");
            ctx.add_line("Climate sensor communicate via Modbus protocol");
            ctx.add_line("SN: " + unsigned_text(mb.SN));
            const bool reports_error = mb.GenError || mb.StatError;
            if (reports_error) ctx.warn("Warning: climate reports an error");
            if (mb.Ready) {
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
    if (thies.ConOk) {
        try {
            ctx.add_line("Communication OK");
            ctx.add_line("Climate sensor communicate via Thies protocol");
            result = true;
            ctx.add_line("SN: " + latin1_to_utf8(thies.SN));
            if (thies.cs_ready) {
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
