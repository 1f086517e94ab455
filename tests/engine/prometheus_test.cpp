// A site run's results and readings for Prometheus' textfile collector:
// readings in base units, labels escaped, each family in one group, and the
// whole file accepted by promtool.
#include "engine/prometheus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "test_support.h"

namespace st {
namespace {

// Each row goes through reading_metric on its own and is checked for its family name, its
// converted value and the unit label. A unit with a base unit ends up in the family name and
// leaves the label empty; one without, such as "ppm", leaves the value and name alone and is
// handed on as the label.
TEST(Prometheus, ReadingsBecomeMetricsInBaseUnits) {
    const struct {
        Reading reading;
        std::string family;
        double value;
        std::string unit_label;
    } rows[] = {
        {{"air_temperature", 21.3, "°C"}, "sensortest_air_temperature_celsius", 21.3, ""},
        {{"air_pressure_abs", 1013.25, "hPa"}, "sensortest_air_pressure_abs_pascals", 101325, ""},
        {{"brightness_max", 78.5, "klux"}, "sensortest_brightness_max_lux", 78500, ""},
        {{"relative_humidity", 45.5, "%"}, "sensortest_relative_humidity_ratio", 0.455, ""},
        {{"sample_time", 250, "ms"}, "sensortest_sample_time_seconds", 0.25, ""},
        {{"wind_speed", 5.5, "m/s"}, "sensortest_wind_speed_meters_per_second", 5.5, ""},
        {{"precipitation_intensity", 3.6, "mm/h"}, "sensortest_precipitation_intensity_meters_per_second", 1e-6, ""},
        {{"visibility_1min", 13100, "m"}, "sensortest_visibility_1min_meters", 13100, ""},
        {{"yaw_angle", -12.5, "°"}, "sensortest_yaw_angle_degrees", -12.5, ""},
        {{"supply_voltage", 24, "V"}, "sensortest_supply_voltage_volts", 24, ""},
        // without a unit, or with one that has no base unit here
        {{"light_d1", 12.5, ""}, "sensortest_light_d1", 12.5, ""},
        {{"co2", 410, "ppm"}, "sensortest_co2", 410, "ppm"},
        // a word that names a metric type, and what no metric name may hold
        {{"live_counter", 3600000, "ms"}, "sensortest_livecounter_seconds", 3600, ""},
        {{"gauge_summary x", 1, ""}, "sensortest_gaugesummary_x", 1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reading.name);
        const ReadingMetric m = reading_metric(row.reading);
        EXPECT_EQ(m.family, row.family);
        // The tolerance grows with the expected value because the rows span many magnitudes: 3.6
        // mm/h is 0.0036 m in 3600 s, thus 1e-6 m/s, while 78.5 klux is 78500 lux. std::abs keeps
        // the tolerance positive for the negative yaw angle.
        EXPECT_NEAR(m.value, row.value, std::abs(row.value) * 1e-12);
        EXPECT_EQ(m.unit_label, row.unit_label);
    }
}

// Duration and end time are set for every verdict, also for NotRun. A device that never ran must
// therefore lose those samples because of its state, not because the values happen to be zero.
CheckRecord record(Verdict verdict, std::vector<Reading> readings = {}) {
    CheckRecord r;
    r.kind = Kind::ClimateSensor;
    r.selector_entry = "climate sensor";
    r.ip_text = "10.0.0.21";
    r.port_text = "9000";
    r.verdict = verdict;
    r.started = verdict != Verdict::NotRun;
    r.tries = r.started ? 2 : 0;
    r.duration = std::chrono::milliseconds(1250);
    // The 123 ms past the full second show that the timestamp keeps its fraction: 1700000000123 ms
    // must come out as 1700000000.123.
    r.end = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    r.readings = std::move(readings);
    return r;
}

DeviceResult device(std::string name, CheckRecord r) {
    // The device gets nothing but its name, so the endpoint in the expected labels has to come
    // from the record.
    SiteDevice d;
    d.name = std::move(name);
    return {d, std::move(r)};
}

TEST(Prometheus, EveryDeviceWithItsStateAndReadingsInOneGroupPerFamily) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Five devices with five different verdicts. The first name holds a quote, a backslash and a
    // line break, the second a byte that is never valid in UTF-8, and the readings include a NaN
    // and one name used twice.
    const std::vector<DeviceResult> results = {
        device("Mast \"1\" \\ north\nside",
               record(Verdict::Pass, {{"air_temperature", 21.5, "°C"}, {"air_pressure_abs", nan, "hPa"}})),
        device("bad \xFF utf-8",
               record(Verdict::PassWithWarnings, {{"air_temperature", -3.25, "°C"}, {"air_temperature", -3, "°C"}})),
        device("refusing", record(Verdict::Fail)),
        device("running", record(Verdict::Cancelled)),
        device("waiting", record(Verdict::NotRun)),
    };
    const std::string text = prometheus_text("north \"site\"", results,
                                             std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)),
                                             std::chrono::milliseconds(61500));

    const std::string site = "site=\"north \\\"site\\\"\"";
    // The brace stays open on purpose, so that a caller can add a state label or close the set and
    // append the value.
    const auto labels = [&](const std::string& name) {
        return "{" + site + ",device=\"" + name + "\",kind=\"climate sensor\",endpoint=\"10.0.0.21:9000\"";
    };
    const std::string first = labels("Mast \\\"1\\\" \\\\ north\\nside");
    // The invalid byte is expected as U+FFFD, the replacement character, which these three bytes
    // encode.
    const std::string second = labels("bad \xEF\xBF\xBD utf-8");
    const std::vector<std::string> expected_lines = {
        "sensortest_site_last_run_timestamp_seconds{" + site + "} 1700000000",
        "sensortest_site_duration_seconds{" + site + "} 61.5",
        first + ",state=\"ok\"} 1",
        first + ",state=\"critical\"} 0",
        second + ",state=\"warning\"} 1",
        labels("refusing") + ",state=\"critical\"} 1",
        labels("running") + ",state=\"unknown\"} 1",
        labels("waiting") + ",state=\"unknown\"} 1",
        labels("waiting") + ",state=\"ok\"} 0",
        first + "} 1.25",
        first + "} 1700000000.123",
        first + "} 2",
        first + "} 21.5",
        second + "} -3.25",
        second + "} -3",
    };
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (const auto& want : expected_lines) {
        // Only the end of a line is compared, so most wanted texts leave out the metric name. The
        // size check must come first: for a shorter line the unsigned subtraction would wrap
        // around and compare would throw.
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.size() >= want.size() && line.compare(line.size() - want.size(), want.size(), want) == 0;
        });
        EXPECT_TRUE(found) << want << "\nin\n" << text;
    }
    // a reading that is no number is left out; a name that comes again is
    // told apart; a device that never ran has its state alone
    EXPECT_EQ(text.find("air_pressure"), std::string::npos) << text;
    // The number goes before the unit suffix, so the second air_temperature becomes a family of
    // its own and still ends in its unit.
    EXPECT_NE(text.find("sensortest_air_temperature_2_celsius" + second + "} -3\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("sensortest_check_duration_seconds" + labels("waiting")), std::string::npos) << text;

    // every family once, its HELP and TYPE first, its samples together
    std::vector<std::string> families;
    std::string current;
    for (const auto& line : lines) {
        if (line.rfind("# HELP ", 0) == 0) {
            current = line.substr(7, line.find(' ', 7) - 7);
            // A family name met a second time means that its samples were split into two groups.
            EXPECT_EQ(std::count(families.begin(), families.end(), current), 0) << current;
            families.push_back(current);
        } else if (line.rfind("# TYPE ", 0) == 0) {
            EXPECT_EQ(line, "# TYPE " + current + " gauge");
        } else {
            // The brace is part of the comparison, so a longer family name that merely begins with
            // the current one does not pass as its sample.
            EXPECT_EQ(line.substr(0, current.size() + 1), current + "{") << line;
        }
    }

    // This comes last because the skip ends the test: without promtool the checks above have still
    // run.
    const auto verdict = st::testing::promtool_check(text);
    if (!verdict) GTEST_SKIP() << "promtool is not installed (Debian's prometheus package)";
    EXPECT_EQ(verdict->status, 0) << verdict->said << "\n" << text;
}

}  // namespace
}  // namespace st
