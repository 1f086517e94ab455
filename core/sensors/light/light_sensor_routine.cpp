#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "common/numbers.h"
#include "common/routine_frame.h"
#include "common/tools.h"
#include "sensors/light/light_sensor_routine.h"
#include "sensors/light/ls_com.h"
#include "sensors/light/ls_v5_messages.h"

namespace st {

namespace {

constexpr char kOwnAddress = 'a';
constexpr uint32_t kExchangeTimeoutMs = 10000;
constexpr int32_t kPauseBeforeRequestMs = 100;

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A calendar date and time of day that can be written as one; years 1 to 9999.
bool is_valid_date_time(const SystemTime& t) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.wYear < 1 || t.wYear > 9999 || t.wMonth < 1 || t.wMonth > 12) return false;
    const int days = kDays[t.wMonth - 1] + (t.wMonth == 2 && is_leap_year(t.wYear) ? 1 : 0);
    return t.wDay >= 1 && t.wDay <= days && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}

// "dd.mm.yyyy;hh:nn:ss", or empty when the MJD is no valid date.
std::string mjd_date_time_text(double mjd) {
    // Far outside the calendar (or not a number at all) is no date either;
    // the conversion would not even yield a text for it.
    if (!std::isfinite(mjd) || std::fabs(mjd) > 1e12) return {};
    SystemTime t;
    try {
        mjd_to_systemtime(t, mjd);
    } catch (const std::exception&) {
        return {};
    }
    if (!is_valid_date_time(t)) return {};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04u;%02u:%02u:%02u", unsigned{t.wDay}, unsigned{t.wMonth},
                  unsigned{t.wYear}, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
    return buf;
}

// Outcome of one request kind: the answer and decoded record of its last attempt.
template <class Record>
struct Cycle {
    ls_com_message answer;
    Record record;
    bool passed() const { return answer.ok && record.ok; }
};

template <class Record>
Cycle<Record> run_cycle(TestContext& ctx, const RoutineInfo& info, ls_address_pair addresses,
                        ls_com_message (*make)(ls_address_pair), Record (*read)(const ls_com_message&)) {
    Cycle<Record> cycle;
    run_tries(ctx, kMaxTries, info.pause_ms, [&] {
        cycle.answer = ls_com_exchange(ctx.tcp, make(addresses), true, kExchangeTimeoutMs, "");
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

}  // namespace

const RoutineInfo kLightSensorInfo{
    Kind::LightSensor,
    "light sensor",
    "light sensor",
    "Light sensor OK",
    "Error: light sensor does not respond!",
    "Error: Response by the light sensor incorrectly!",
    "Error: light sensor reports error!",
    250,
    "",
    "detailed information",
    "9000",
    42000,
};

bool light_sensor_test(TestContext& ctx) {
    const RoutineInfo& info = kLightSensorInfo;
    if (!begin_test(ctx, info)) return false;

    // The first request goes to every station; the sensor's answer tells its
    // own address, which all later requests use.
    ls_address_pair addresses{ls_broadcast_address, kOwnAddress};
    const auto ba = run_cycle(ctx, info, addresses, ls_v5_make_AA, ls_v5_read_BA);
    addresses.zeiladresse = ba.answer.absenderadresse;
    if (auto line = cycle_failure(ba, info)) return fail_test(ctx, info, *line);

    Cycle<ls_v5_BB> bb;
    if (ctx.extended) {
        ctx.pause(kPauseBeforeRequestMs);
        bb = run_cycle(ctx, info, addresses, ls_v5_make_AB, ls_v5_read_BB);
        if (auto line = cycle_failure(bb, info)) return fail_test(ctx, info, *line);
    }

    ctx.pause(kPauseBeforeRequestMs);
    const auto bc = run_cycle(ctx, info, addresses, ls_v5_make_AC, ls_v5_read_BC);
    if (auto line = cycle_failure(bc, info)) return fail_test(ctx, info, *line);

    ctx.add_line("Communication OK");
    ctx.add_line("ID: " + int_to_str(ba.record.sensor_id));
    const ls_v5_BC& status = bc.record;
    if (status.item10_bit2) ctx.warn("Warning: No valid GPS signal!");
    if (status.item2_bit0 || status.item2_bit6 || status.item2_bit7 || status.item3_bit0 || status.item4_bit0 ||
        status.item11_bit0) {
        return fail_test(ctx, info, info.fault_line);
    }
    ctx.add_line(info.pass_line);
    ctx.add_line(end_line(info));

    if (ctx.extended) {
        const ls_v5_BB& r = bb.record;
        write_detail_heading(ctx, info);
        ctx.add_line("sensitivity: " + float_to_str(r.sensitivity));
        ctx.add_line("latitude: " + float_to_str(r.latitude));
        ctx.add_line("longitude: " + float_to_str(r.longitude));
        ctx.add_line("MJD: " + float_to_str(r.mjd));
        ctx.add_line("time: " + mjd_date_time_text(r.mjd));
        ctx.add_line(r.shadow_detected ? "shadow detected: TRUE" : "shadow detected: FALSE");
        ctx.add_line("measured light D1: " + float_to_str(r.light_d1));
        ctx.add_line("measured light D2: " + float_to_str(r.light_d2));
        ctx.add_line("measured light D3: " + float_to_str(r.light_d3));
        ctx.add_line("measured light D4: " + float_to_str(r.light_d4));
        ctx.add_line("direct light: " + float_to_str(r.direct_light));
        ctx.add_line("temperature: " + float_to_str(r.temperature));
    }
    return true;
}

}  // namespace st
