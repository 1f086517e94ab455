#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "common/numbers.h"
#include "common/routine_frame.h"
#include "common/tools.h"
#include "sensors/light/light_link.h"
#include "sensors/light/light_messages.h"
#include "sensors/light/light_sensor_routine.h"

namespace st {

namespace {

constexpr char kOwnAddress = 'a';
constexpr Timing kLightTiming = light_timing(kLightTimeoutMs);
constexpr int32_t kPauseBeforeRequestMs = 100;

// Outcome of one request kind: the answer and decoded record of its last attempt.
template <class Record>
struct Cycle {
    light_message answer;
    Record record;
    bool passed() const { return answer.ok && record.ok; }
};

template <class Record>
Cycle<Record> run_cycle(TestContext& ctx, const RoutineInfo& info, light_addresses addresses,
                        light_message (*make)(light_addresses), Record (*read)(const light_message&)) {
    Cycle<Record> cycle;
    run_tries(ctx, kMaxTries, info.pause_ms, [&] {
        cycle.answer = light_exchange(ctx.transport, make(addresses), kLightTiming);
        ctx.note_exchange(cycle.answer.fault);
        cycle.record = read(cycle.answer);
        return cycle.passed();
    });
    return cycle;
}

// The failure line of a cycle that did not pass; nothing when it passed.
template <class Record>
std::optional<std::string> cycle_failure(const Cycle<Record>& cycle, const RoutineInfo& info) {
    if (!cycle.answer.ok) return std::string(info.no_answer_line);
    if (!cycle.record.ok) return std::string(info.bad_answer_line);
    return std::nullopt;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A calendar date and time of day that can be written as one; years 1 to 9999.
bool is_valid_date_time(const DateTime& t) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12) return false;
    const int days = kDays[t.month - 1] + (t.month == 2 && is_leap_year(t.year) ? 1 : 0);
    return t.day >= 1 && t.day <= days && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
           t.second >= 0 && t.second < 60;
}

// The readings of the detail block, before and after the sensor's clock and
// shadow lines. The block shows bare numbers, so the readings have no unit.
constexpr ReadingLine<light_readings> kPositionReadings[] = {
    {"sensitivity: ", "sensitivity", &light_readings::sensitivity, ""},
    {"latitude: ", "latitude", &light_readings::latitude, ""},
    {"longitude: ", "longitude", &light_readings::longitude, ""},
};
constexpr ReadingLine<light_readings> kLightReadings[] = {
    {"measured light D1: ", "light_d1", &light_readings::light_d1, ""},
    {"measured light D2: ", "light_d2", &light_readings::light_d2, ""},
    {"measured light D3: ", "light_d3", &light_readings::light_d3, ""},
    {"measured light D4: ", "light_d4", &light_readings::light_d4, ""},
    {"direct light: ", "direct_light", &light_readings::direct_light, ""},
    {"temperature: ", "temperature", &light_readings::temperature, ""},
};

}  // namespace

std::string light_date_time_text(double mjd) {
    // Far outside the calendar (or not a number at all) is no date either;
    // the conversion would not even yield a text for it.
    if (!std::isfinite(mjd) || std::fabs(mjd) > 1e12) return {};
    DateTime t;
    try {
        t = mjd_to_date_time(mjd);
    } catch (const std::exception&) {
        return {};
    }
    if (!is_valid_date_time(t)) return {};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d;%02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
    return buf;
}

const RoutineInfo kLightSensorInfo{
    .kind = Kind::LightSensor,
    .selector_entry = "light sensor",
    .wording = "light sensor",
    .pass_line = "Light sensor OK",
    .no_answer_line = "Error: light sensor does not respond!",
    .bad_answer_line = "Error: Response by the light sensor incorrectly!",
    .fault_line = "Error: light sensor reports error!",
    .pause_ms = 250,
    .separator = "",
    .heading = "detailed information",
    .default_port = "9000",
    .worst_case_ms = 42000,
};

bool light_sensor_test(TestContext& ctx) {
    const RoutineInfo& info = kLightSensorInfo;
    if (!begin_test(ctx, info)) return false;

    // The first request goes to every station; the sensor's answer tells its
    // own address, which all later requests use.
    light_addresses addresses{light_broadcast_address, kOwnAddress};
    const auto identification =
        run_cycle(ctx, info, addresses, light_identification_request, light_decode_identification);
    addresses.destination_address = identification.answer.sender_address;
    if (auto line = cycle_failure(identification, info)) return fail_test(ctx, info, *line);

    Cycle<light_readings> readings;
    if (ctx.extended) {
        ctx.pause(kPauseBeforeRequestMs);
        readings = run_cycle(ctx, info, addresses, light_readings_request, light_decode_readings);
        if (auto line = cycle_failure(readings, info)) return fail_test(ctx, info, *line);
    }

    ctx.pause(kPauseBeforeRequestMs);
    const auto status = run_cycle(ctx, info, addresses, light_status_request, light_decode_status);
    if (auto line = cycle_failure(status, info)) return fail_test(ctx, info, *line);

    ctx.add_line("Communication OK");
    ctx.add_line("ID: " + int_to_str(identification.record.sensor_id));
    if (status.record.no_valid_gps_signal()) ctx.warn("Warning: No valid GPS signal!");
    if (status.record.reports_fault()) return fail_test(ctx, info, info.fault_line);
    ctx.add_line(info.pass_line);
    ctx.add_line(end_line(info));

    if (ctx.extended) {
        const light_readings& r = readings.record;
        write_detail_heading(ctx, info);
        add_reading_lines(ctx, r, kPositionReadings);
        // the sensor's clock, a time rather than a reading
        ctx.add_line("MJD: " + float_to_str(r.mjd));
        ctx.add_line("time: " + light_date_time_text(r.mjd));
        ctx.add_line(r.shadow_detected ? "shadow detected: TRUE" : "shadow detected: FALSE");
        add_reading_lines(ctx, r, kLightReadings);
    }
    return true;
}

}  // namespace st
