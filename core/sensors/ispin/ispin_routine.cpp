#include "sensors/ispin/ispin_routine.h"

#include <QDate>
#include <QTime>
#include <cmath>

#include "common/numbers.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "sensors/ispin/ispin_link.h"

namespace st {

namespace {

// Link settings of the test: unit 1, 15 s for an answer.

// The locale's long time format names the time zone; the sensor's time
// stamp has none, so that part is left out.
QString time_format_without_zone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    return out.trimmed();
}

// The locale's short date with the year in full. The sensor's time stamps
// run from 1970 to 2106 and the cleared record shows 1899, so a two-digit
// year would be ambiguous.
QString date_format_with_full_year(const QLocale& locale) {
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') quoted = !quoted;
        if (quoted || c != u'y') {
            out += c;
            ++i;
            continue;
        }
        qsizetype run = 0;
        while (i + run < format.size() && format[i + run] == u'y') ++run;
        out += run == 2 ? QStringLiteral("yyyy") : format.mid(i, run);
        i += run;
    }
    return out;
}

std::string heater_line(const char* name, bool on) { return std::string(name) + (on ? " Heizung an" : " Heizung aus"); }

// The measured values of the work block, as the detail block shows them.
constexpr ReadingLine<IspinWorkData> kWorkReadings[] = {
    {"Average wind speed: ", "wind_speed_avg", &IspinWorkData::wind_speed_avg, "m/s"},
    {"Average yaw angle: ", "yaw_angle_avg", &IspinWorkData::yaw_angle_avg, "°"},
    {"Average inclination angle: ", "inclination_angle_avg", &IspinWorkData::inclination_avg, "°"},
    {"Instantaneous wind speed: ", "wind_speed", &IspinWorkData::wind_speed, "m/s"},
    {"Instantaneous yaw angle: ", "yaw_angle", &IspinWorkData::yaw_angle, "°"},
    {"Instantaneous inclination angle: ", "inclination_angle", &IspinWorkData::inclination, "°"},
    {"Instantaneous temperature: ", "temperature", &IspinWorkData::temperature, "°C"},
    {"Rotor position: ", "rotor_position", &IspinWorkData::rotor_position, "°"},
    {"Angular rotor speed: ", "rotor_angular_speed", &IspinWorkData::rotor_speed, "°/s"},
};

void write_details(TestContext& ctx, const RoutineInfo& info, const IspinWorkData& work,
                   const IspinSampleData& sample) {
    write_detail_heading(ctx, info);
    add_reading_lines(ctx, work, kWorkReadings);
    ctx.add_line(heater_line("H1", work.heater1_on));
    ctx.add_line(heater_line("H2", work.heater2_on));
    ctx.add_line(heater_line("H3", work.heater3_on));
    ctx.add_line("Qualitiy code: " + int_to_str(work.quality_code));
    ctx.add_line("Rotor speed: " + work.rotor_speed_text);
    ctx.add_line("Accelerometer: " + work.accelerometer_text);
    ctx.add_line("Sensor path: " + work.sensor_path_text);
    ctx.add_line(" ");
    ctx.add_line("Sample timestamp: " + ispin_date_time_text(sample.time_stamp));
    add_reading_line(ctx, "Sample time: ", "sample_time", sample.time_ms, "ms");
    ctx.add_line("Sample ID: " + latin1_to_utf8(sample.id));
    add_reading_line(ctx, "Sample number: ", "sample_number", sample.number, "");
}

}  // namespace

std::string ispin_date_time_text(double date_time, const QLocale& locale) {
    // A value no calendar day of the years 100 to 9999 is (or no number at
    // all) is no date: the text stays empty, as for any value a device sent
    // that cannot be read. Within these days every conversion below fits.
    if (!std::isfinite(date_time) || date_time < kIspinFirstDateTime || date_time >= kIspinEndDateTime) return {};
    // Whole milliseconds since day 0; the day part counts from 1899-12-30.
    const double ms_total = std::round(date_time * 86400000.0);
    const double day = std::floor(ms_total / 86400000.0);
    const int ms_of_day = static_cast<int>(ms_total - day * 86400000.0);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(day));
    const QTime time = QTime(0, 0).addMSecs(ms_of_day);
    QString text = locale.toString(date, date_format_with_full_year(locale));
    if (ms_of_day != 0) text += u' ' + locale.toString(time, time_format_without_zone(locale));
    return text.toStdString();
}

const RoutineInfo kISpinSensorInfo{
    .kind = Kind::ISpinSensor,
    .selector_entry = "ISpin sensor",
    .wording = "ISpin sensor",
    .pass_line = "ISpin sensor OK",
    .no_answer_line = "Error: ISpin sensor does not respond!",
    .bad_answer_line = "Error: Response by the ISpin sensor incorrectly!",
    .fault_line = "",
    .pause_ms = 250,
    .separator = " ",
    .heading = "Detailed information",
    .default_port = "10502",
    .worst_case_ms = 62000,
};

bool ispin_test(TestContext& ctx) {
    const RoutineInfo& info = kISpinSensorInfo;
    if (!begin_test(ctx, info)) return false;

    // each check counts its own transactions, from 1
    ModbusTcpClient client = ispin_client(ctx.transport, kIspinCheckSettings);

    IspinWorkData work;
    run_tries(ctx, kMaxTries, info.pause_ms, [&] {
        work = ispin_read_work_data(client);
        ctx.note_exchange(work.fault);
        return work.connected;
    });
    // The sample header only fills the detail block; it does not enter the verdict.
    IspinSampleData sample;
    if (work.connected) {
        run_tries(ctx, kMaxTries, info.pause_ms, [&] {
            sample = ispin_read_sample_data(client);
            ctx.note_exchange(sample.fault);
            return sample.ok;
        });
    }

    if (!work.connected) return fail_test(ctx, info, info.no_answer_line);
    if (!work.decoded) return fail_test(ctx, info, info.bad_answer_line);

    ctx.add_line("Communication OK");
    bool passed = true;
    if (work.quality_code <= 0) {
        ctx.add_line(info.pass_line);
    } else {
        ctx.warn("Warning: ISpin sensor not ready");
        ctx.add_line("Rotor speed: " + work.rotor_speed_text);
        if (work.quality_code >= 2) {
            ctx.add_line("Accelerometer: " + work.accelerometer_text);
            ctx.add_line("Sensor path: " + work.sensor_path_text);
            passed = false;
        }
    }
    ctx.add_line(end_line(info));

    if (ctx.extended) write_details(ctx, info, work, sample);
    return passed;
}

}  // namespace st
