// The readings of a check as values: every kind against the simulator, in
// both editions, each reading equal to the number its report line shows and
// every line that shows a reading with its reading, also after the JSON.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/numbers.h"
#include "engine/check_record.h"
#include "server.h"

namespace st {
namespace {

// A report line that shows a reading: "<label><number><unit>", the unit
// after a blank where the device's own text is shown.
struct Shown {
    std::string_view label;
    const char* name;
    const char* unit;
};

// The lines of a kind's report that show a number but no reading: what
// identifies the device, its clock, and codes and states.
struct Row {
    int kind;
    const char* sim_kind;
    const char* scenario;
    std::vector<Shown> shown;  // in the order of the report
    std::vector<std::string_view> not_readings;
    // Lines of the table whose value the sensor could not measure: they
    // show its flag instead of a number, and no reading.
    std::vector<std::string_view> unmeasured = {};
};

// The climate sensor's ASCII telegram, shown as the sensor sent it.
const std::vector<Shown> kClimateTelegram{
    {"Windspeed: ", "wind_speed", "m/s"},
    {"Wind direction: ", "wind_direction", "°"},
    {"Temperature: ", "air_temperature", "°C"},
    {"Rel. Humidity: ", "relative_humidity", "%"},
    {"Air pressure: ", "air_pressure", "hPa"},
    {"Brightness: ", "brightness_max", "lux"},
    {"Brightness direction: ", "brightness_direction", "°"},
    {"Precipitation intensity: ", "precipitation_intensity", "mm/h"},
    {"Latitude: ", "latitude", ""},
    {"Longitude: ", "longitude", ""},
    {"Height: ", "height", "m"},
    {"Elevation sun: ", "sun_elevation", "°"},
    {"Azimuth sun: ", "sun_azimuth", "°"},
};
const std::vector<std::string_view> kClimateTelegramNotReadings{"SN: ", "Precipitation status: ", "Date: ", "Time: "};

const std::vector<Row>& rows() {
    static const std::vector<Row> kRows{
        {0,
         "light",
         "healthy",
         {{"sensitivity: ", "sensitivity", ""},
          {"latitude: ", "latitude", ""},
          {"longitude: ", "longitude", ""},
          {"measured light D1: ", "light_d1", ""},
          {"measured light D2: ", "light_d2", ""},
          {"measured light D3: ", "light_d3", ""},
          {"measured light D4: ", "light_d4", ""},
          {"direct light: ", "direct_light", ""},
          {"temperature: ", "temperature", ""}},
         {"ID: ", "MJD: ", "time: "}},
        {1,
         "precipitation",
         "healthy",
         {{"1m intensity: ", "precipitation_intensity_1min", "mm/h"}},
         {"SN: ", "1m Metar: "}},
        {2,
         "hygro_thermo",
         "healthy",
         {{"temperature: ", "temperature", ""}, {"humidity: ", "relative_humidity", ""}},
         {"SN: "}},
        {3,
         "climate",
         "healthy",
         {{"Average wind speed: ", "wind_speed_avg", "m/s"},
          {"Average wind direction: ", "wind_direction_avg", "°"},
          {"Air temperature: ", "air_temperature", "°C"},
          {"Housing temperature: ", "housing_temperature", "°C"},
          {"Acoustical temperature: ", "acoustic_temperature", "°C"},
          {"Uncorrected air temperature: ", "air_temperature_uncorrected", "°C"},
          {"Rel. humidity: ", "relative_humidity", "%"},
          {"Dew-point temperature: ", "dew_point_temperature", "°C"},
          {"Abs. air pressure: ", "air_pressure_abs", "hPa"},
          {"Rel. air pressure: ", "air_pressure_rel", "hPa"},
          {"Brightness north: ", "brightness_north", "klux"},
          {"Brightness east: ", "brightness_east", "klux"},
          {"Brightness south: ", "brightness_south", "klux"},
          {"Brightness west: ", "brightness_west", "klux"},
          {"Brightness direction: ", "brightness_direction", "°"},
          {"Brightness max.: ", "brightness_max", "klux"},
          {"Precipitation intensity: ", "precipitation_intensity", "mm/h"},
          {"Precipitation amount: ", "precipitation_amount", "mm/d"},
          {"Longitude: ", "longitude", "°"},
          {"Latitude: ", "latitude", "°"},
          {"Sun elevation: ", "sun_elevation", "°"},
          {"Sun azimuth: ", "sun_azimuth", "°"},
          {"Height: ", "height", "m"},
          {"Sensor supply: ", "supply_voltage", "V"},
          {"Live counter: ", "live_counter", "ms"}},
         {"SN: ", "Precipitation status: ", "Type of Precipitation no: ", "Date: ", "Time: ", "Sensor state: "}},
        // the climate sensor that answers only its ASCII telegram, and one
        // that could not measure the air pressure
        {3, "climate", "ascii-noise", kClimateTelegram, kClimateTelegramNotReadings},
        {3, "climate", "ascii-not-ready", kClimateTelegram, kClimateTelegramNotReadings, {"Air pressure: "}},
        {4,
         "visibility",
         "healthy",
         {{"Visibility 1min: ", "visibility_1min", "m"}, {"Visibility 10min: ", "visibility_10min", "m"}},
         {"SN: ", "Serial number: ", "Software version: ", "Status message: "}},
        {5,
         "ispin",
         "healthy",
         {{"Average wind speed: ", "wind_speed_avg", "m/s"},
          {"Average yaw angle: ", "yaw_angle_avg", "°"},
          {"Average inclination angle: ", "inclination_angle_avg", "°"},
          {"Instantaneous wind speed: ", "wind_speed", "m/s"},
          {"Instantaneous yaw angle: ", "yaw_angle", "°"},
          {"Instantaneous inclination angle: ", "inclination_angle", "°"},
          {"Instantaneous temperature: ", "temperature", "°C"},
          {"Rotor position: ", "rotor_position", "°"},
          {"Angular rotor speed: ", "rotor_angular_speed", "°/s"},
          {"Sample time: ", "sample_time", "ms"},
          {"Sample number: ", "sample_number", ""}},
         {"Qualitiy code: ", "Sample timestamp: ", "Sample ID: "}},
        // the converter's page holds its identity and settings, no readings
        {6,
         "converter",
         "healthy",
         {},
         {"Converter type: ", "Order no.: ", "Serial number: ", "Bootloader version: ", "Firmware version: ",
          "Hardware version: ", "MAC address: ", "Serial interface type: ", "IP address: ", "Subnet mask: ",
          "Default gateway: ", "Application port: ", "Baud rate: ", "Data bits: ", "Stop bits: "}},
    };
    return kRows;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The number a line shows after its label and before its unit, with a
// decimal comma or, as the device sent it, a decimal point.
std::optional<double> shown_number(std::string_view line, const Shown& shown) {
    std::string_view number = line.substr(shown.label.size());
    const std::string_view unit = shown.unit;
    if (number.size() < unit.size() || number.substr(number.size() - unit.size()) != unit) return std::nullopt;
    number.remove_suffix(unit.size());
    // the device's own text keeps the STX before the telegram's first value
    while (!number.empty() && static_cast<unsigned char>(number.front()) <= ' ') number.remove_prefix(1);
    std::string text(number);
    if (text.find(',') == std::string::npos) {
        for (char& c : text) c = c == '.' ? ',' : c;
    }
    return try_str_to_float(text);
}

// The readings of a record after its JSON line was read back.
std::vector<Reading> readings_through_json(const CheckRecord& record) {
    const std::string line = json_line(to_json(record));
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &parse);
    EXPECT_EQ(parse.error, QJsonParseError::NoError) << line;
    std::string error;
    const std::optional<CheckRecord> back = record_from_json(doc.object(), error);
    EXPECT_TRUE(back) << error;
    return back ? back->readings : std::vector<Reading>{};
}

TEST(Readings, EveryKindInBothEditionsShowsItsReadingsAsItsReportDoes) {
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    for (const Row& row : rows()) {
        server.set_scenario(row.sim_kind, row.scenario);
        for (const bool extended : {false, true}) {
            SCOPED_TRACE(std::string(row.sim_kind) + "=" + row.scenario + ", " + edition_text(extended));
            CheckRequest request;
            request.kind = *kind_at(row.kind);
            request.ip_text = "127.0.0.1";
            request.port_text = std::to_string(port);
            request.converter_http_port = port;
            request.extended = extended;
            const CheckRecord r = run_one(request);
            ASSERT_TRUE(is_pass(r.verdict)) << r.reason;

            // the readings the report's lines show, in their order
            std::vector<Reading> expected;
            for (const std::string& line : r.entries) {
                SCOPED_TRACE(line);
                if (std::any_of(row.unmeasured.begin(), row.unmeasured.end(),
                                [&](std::string_view label) { return starts_with(line, label); })) {
                    EXPECT_EQ(line.find_first_of("0123456789"), std::string::npos);
                    continue;
                }
                const auto shown = std::find_if(row.shown.begin(), row.shown.end(),
                                                [&](const Shown& s) { return starts_with(line, s.label); });
                if (shown != row.shown.end()) {
                    const std::optional<double> number = shown_number(line, *shown);
                    ASSERT_TRUE(number) << "no number before '" << shown->unit << "'";
                    expected.push_back({shown->name, *number, shown->unit});
                    continue;
                }
                // any other line with a figure after its label is one the
                // table knows to show no reading
                const size_t colon = line.find(": ");
                if (colon != std::string::npos && line.find_first_of("0123456789", colon) != std::string::npos) {
                    const bool known = std::any_of(row.not_readings.begin(), row.not_readings.end(),
                                                   [&](std::string_view label) { return starts_with(line, label); });
                    EXPECT_TRUE(known) << "a number in a line the table does not know";
                }
            }
            if (extended) {
                EXPECT_EQ(expected.size() + row.unmeasured.size(), row.shown.size())
                    << "the detail block lacks lines of the table";
            }

            for (const std::vector<Reading>& got : {r.readings, readings_through_json(r)}) {
                ASSERT_EQ(got.size(), expected.size());
                for (size_t i = 0; i < got.size(); ++i) {
                    SCOPED_TRACE(expected[i].name);
                    EXPECT_EQ(got[i].name, expected[i].name);
                    EXPECT_EQ(got[i].unit, expected[i].unit);
                    // equal as the report writes numbers (15 significant digits)
                    EXPECT_EQ(float_to_str(got[i].value), float_to_str(expected[i].value));
                }
            }
        }
    }
    server.stop();
}

// JSON holds no NaN or infinity: such a value is written as null and read
// back as NaN, with its name and unit; every finite value comes back exact.
TEST(Readings, JsonRoundTripAndValuesJsonCannotHold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    CheckRecord record;
    record.started = true;
    record.verdict = Verdict::Pass;
    record.readings = {
        {"temperature", static_cast<double>(21.3f), ""},  // a widened single
        {"air_temperature", -0.5, "°C"},
        {"visibility_1min", 12000, "m"},
        {"brightness_max", 1.5e-7, "klux"},
        {"relative_humidity", nan, "%"},
        {"wind_speed", inf, "m/s"},
        {"wind_direction", -inf, "°"},
        {"sample_number", 0, ""},
    };
    const QJsonObject o = to_json(record);
    const QJsonArray written = o["readings"].toArray();
    ASSERT_EQ(written.size(), static_cast<qsizetype>(record.readings.size()));
    for (qsizetype i = 4; i < 7; ++i) {
        const QJsonObject item = written[i].toObject();
        EXPECT_TRUE(item["value"].isNull()) << item["name"].toString().toStdString();
        EXPECT_EQ(item["unit"].toString().toStdString(), record.readings[static_cast<size_t>(i)].unit);
    }

    const std::vector<Reading> back = readings_through_json(record);
    ASSERT_EQ(back.size(), record.readings.size());
    for (size_t i = 0; i < back.size(); ++i) {
        const Reading& sent = record.readings[i];
        SCOPED_TRACE(sent.name);
        EXPECT_EQ(back[i].name, sent.name);
        EXPECT_EQ(back[i].unit, sent.unit);
        if (std::isfinite(sent.value)) {
            EXPECT_EQ(back[i].value, sent.value);
        } else {
            EXPECT_TRUE(std::isnan(back[i].value));
        }
    }

    // no readings: no field, and none read back
    record.readings.clear();
    EXPECT_FALSE(to_json(record).contains("readings"));
    EXPECT_TRUE(readings_through_json(record).empty());
}

// A reading with a wrong field is refused by the field's name.
TEST(Readings, WrongFieldsAreRefusedByName) {
    CheckRecord record;
    record.started = true;
    record.readings = {{"temperature", 21.5, "°C"}};
    const QJsonObject good = to_json(record);
    const QJsonObject reading = good["readings"].toArray()[0].toObject();
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject changed = reading;
        if (value.isUndefined()) {
            changed.remove(QLatin1String(key));
        } else {
            changed[QLatin1String(key)] = value;
        }
        return QJsonArray{changed};
    };
    const struct {
        const char* what;
        QJsonValue readings;
        const char* error;
    } cases[] = {
        {"not a list", QJsonValue(7), "\"readings\" is not a list"},
        {"a text in the list", QJsonArray{"temperature"}, "\"readings\" is not a list of readings"},
        {"value a text", with("value", "21,5"), "\"readings.value\" is not a number or null"},
        {"value missing", with("value", QJsonValue::Undefined), "\"readings.value\" is not a number or null"},
        {"name missing", with("name", QJsonValue::Undefined), "\"readings.name\" is not a text"},
        {"unit a number", with("unit", 1), "\"readings.unit\" is not a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject broken = good;
        broken["readings"] = c.readings;
        std::string error;
        EXPECT_FALSE(record_from_json(broken, error));
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    EXPECT_TRUE(record_from_json(good, error)) << error;
}

}  // namespace
}  // namespace st
