// The climate sensor test end to end against the simulated sensor: Modbus
// first, the ASCII telegram only when Modbus brings no connection, the
// report lines of both paths in both editions, and the pauses between tries.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "checks.h"
#include "fake_peer.h"
#include "sensors/climate/climate_sensor_routine.h"
#include "test_support.h"

namespace st::testing {
namespace {

using Lines = std::vector<std::string>;

Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Lines kModbusDetails = {
    " ",
    "Detailed information",
    "SN: 6123456",
    "Average wind speed: 5,5m/s",
    "Average wind direction: 180,5°",
    "Air temperature: 21,3°C",
    "Housing temperature: 25,4°C",
    "Acoustical temperature: 21°C",
    "Uncorrected air temperature: 21,5°C",
    "Rel. humidity: 45,6%",
    "Dew-point temperature: -1,5°C",
    "Abs. air pressure: 1013,25hPa",
    "Rel. air pressure: 1020,5hPa",
    "Brightness north: 12,3klux",
    "Brightness east: 45,6klux",
    "Brightness south: 78,9klux",
    "Brightness west: 1,2klux",
    "Brightness direction: 135°",
    "Brightness max.: 78,9klux",
    "Precipitation status: 0",
    "Precipitation intensity: 1,25mm/h",
    "Precipitation amount: 3,5mm/d",
    "Type of Precipitation: Light rain",
    "Type of Precipitation no: 61",
    "Date: 2024/03/15",
    "Time: 9:30:15",
    "Longitude: 9,00033°",
    "Latitude: 53,55°",
    "Sun elevation: 35,2°",
    "Sun azimuth: -160,4°",
    "Height: 12m",
    "Sensor state: 128",
    "Generel error: False",
    "Static error: False",
    "Heater on",
    "Sensor supply: 24V",
    "Live counter: 3600000ms",
};

const Lines kThiesDetails = {
    "",
    "detailed information",
    "Windspeed: \x02" "05.5 m/s",
    "Wind direction: 180 °",
    "Temperature: +021.3 °C",
    "Rel. Humidity: 045.6 %",
    "Air pressure: 1013.2 hPa",
    "Brightness: 012345 lux",
    "Brightness direction: 180 °",
    "Precipitation intensity: 001.250 mm/h",
    "Precipitation status: 61",
    "Latitude: +53.55000",
    "Longitude: +009.00033",
    "Height: 0012 m",
    "Elevation sun: +35.2 °",
    "Azimuth sun: 160.4 °",
    "Date: 15.03.24",
    "Time: 09:30:15",
};

const Lines kModbusReportHead = {"Start climate sensor test", "Communication OK",
                                 "Climate sensor communicate via Modbus protocol", "SN: 6123456"};

TEST(ClimateSensorTest, ModbusSensorInBothEditions) {
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended edition" : "standard edition");
        SimBench bench;
        bench.ctx.halvoran_mode = extended;
        const bool result = run_routine(3, bench.ctx);
        Lines expected = concat(kModbusReportHead, {"Climate sensor OK", "End climate sensor test"});
        if (extended) expected = concat(expected, kModbusDetails);
        EXPECT_TRUE(result);
        EXPECT_EQ(bench.log.lines, expected) << joined(bench.log.lines);
        EXPECT_TRUE(bench.pauses.empty());
        // one connection per register block; the ASCII protocol is never tried
        EXPECT_EQ(bench.server.connections("climate"), 2);
        EXPECT_EQ(bench.server.received("climate").find("01SN"), std::string::npos);
    }
}

TEST(ClimateSensorTest, ModbusStatusRows) {
    struct Row {
        const char* scenario;
        Lines verdict;
        bool result;
    };
    const std::vector<Row> rows = {
        {"not-ready", {"Warning: climate sensor not ready!"}, true},
        {"general-error", {"Warning: climate reports an error", "Climate sensor OK"}, true},
        {"static-error", {"Warning: climate reports an error", "Warning: climate sensor not ready!"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scenario);
        SimBench bench;
        bench.server.set_scenario("climate", row.scenario);
        const bool result = run_routine(3, bench.ctx);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(bench.log.lines, concat(concat(kModbusReportHead, row.verdict), {"End climate sensor test"}))
            << joined(bench.log.lines);
    }
}

TEST(ClimateSensorTest, ModbusErrorWhileAwaitingEndsTheTest) {
    // the converter drops the connection after the first request: the error
    // passes the link and the routine, and no ASCII attempt follows
    FakePeer peer([](PeerConnection& c) {
        c.read(8);
        c.close();
    });
    TestBench bench;
    bench.target(peer.port());
    EXPECT_FALSE(run_routine(3, bench.ctx));
    ASSERT_EQ(bench.log.lines.size(), 2u) << joined(bench.log.lines);
    EXPECT_EQ(bench.log.lines[0], "Start climate sensor test");
    EXPECT_EQ(bench.log.lines[1].rfind("Error: test aborted: ", 0), 0u) << bench.log.lines[1];
    EXPECT_EQ(peer.connections(), 1);
}

// A log that fails on one line, as the window's log might when it cannot
// take more text.
class FailingLog : public LogSink {
public:
    explicit FailingLog(std::string fail_on) : fail_on_(std::move(fail_on)) {}
    void clear() override { lines.clear(); }
    void add(const std::string& line) override {
        if (line == fail_on_) throw std::runtime_error("log refused a line");
        lines.push_back(line);
    }
    Lines lines;

private:
    std::string fail_on_;
};

TEST(ClimateSensorTest, ErrorInTheModbusReportIsNamedAndKeepsTheResult) {
    struct Row {
        const char* scenario;
        const char* failing_line;
        Lines after_head;
        bool result;
    };
    const std::vector<Row> rows = {
        // before the verdict: the result is still false
        {"general-error", "Warning: climate reports an error", {"Exception in MB Auswertung"}, false},
        // in the detail block: the verdict stands
        {"healthy", "Heater on",
         concat({"Climate sensor OK", "End climate sensor test"},
                concat(Lines(kModbusDetails.begin(), kModbusDetails.begin() + 34), {"Exception in MB Auswertung"})),
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failing_line);
        SimBench bench;
        bench.server.set_scenario("climate", row.scenario);
        FailingLog log(row.failing_line);
        TestContext ctx(log, bench.tcp, bench.http);
        ctx.ip_text = bench.ctx.ip_text;
        ctx.port_text = bench.ctx.port_text;
        ctx.halvoran_mode = true;
        EXPECT_EQ(run_routine(3, ctx), row.result);
        EXPECT_EQ(log.lines, concat(kModbusReportHead, row.after_head)) << joined(log.lines);
    }
}

// Runs whose ASCII exchanges each spend about a second in their wait
// steps; they run side by side.
struct AsciiRun {
    bool result = false;
    Lines lines;
    std::vector<int32_t> pauses;
    int read_timeout = 0;
    int connections = 0;
};

// A converter whose line answers both protocols badly: the serial number
// registers come back with another function code, the data block comes
// whole, and the ASCII telegram carries wrong check digits.
void half_modbus_bad_telegram(PeerConnection& c) {
    const std::string first = c.read(1, 1000);
    if (first == "\x01") {
        const std::string rest = c.read(7, 1000);
        if (rest.size() == 7 && rest[0] == 3) c.write(std::string(9, '\xFF'));
        if (rest.size() == 7 && rest[0] == 4) {
            std::string answer("\x01\x04\xB0", 3);
            answer += std::string(2 * 88 + 2, '\0');
            c.write(answer);
        }
    } else {
        const std::string line = first + c.read_until('\r', 1000);
        if (line == "01SN\r") c.write("!01SN06123456\r");
        if (line == "01TR4\r") {
            std::string values;
            for (int i = 0; i < 16; ++i) values += "1234 ";
            int check = 0;
            for (const unsigned char ch : values) check ^= ch;
            const char* digits = "0123456789ABCDEF";
            const int wrong = check ^ 0x5A;
            c.write("\x02" + values + "*" + digits[wrong >> 4] + digits[wrong & 15] + "\r");
        }
    }
    c.wait_closed(3000);
}

TEST(ClimateSensorTest, FallbackToTheAsciiTelegram) {
    struct Row {
        const char* name;
        const char* scenario;  // nullptr: nothing listens (or the script below answers)
        bool extended;
        bool result;
        Lines lines;
        std::vector<int32_t> pauses;
        int connections;  // 12 Modbus connections, then 2 per ASCII attempt
        FakePeer::Script script = nullptr;
    };
    const Lines thies_head = {"Start climate sensor test", "", "Communication OK",
                              "Climate sensor communicate via Thies protocol", "SN: 06123456"};
    const Lines four_tries = {"Start climate sensor test", "", "", "", ""};
    const std::vector<int32_t> all_failed = {250, 1000, 1000, 1000, 1000};
    const std::vector<Row> rows = {
        {"ASCII sensor, standard edition", "ascii-noise", false, true,
         concat(thies_head, {"Climate sensor OK", "End climate sensor test"}), {250}, 14},
        {"ASCII sensor, extended edition", "ascii-noise", true, true,
         concat(concat(thies_head, {"Climate sensor OK", "End climate sensor test"}), kThiesDetails), {250}, 14},
        // an "F" flag warns but does not fail the test
        {"ASCII sensor not ready", "ascii-not-ready", false, true,
         concat(thies_head, {"Warning: climate sensor not ready!", "End climate sensor test"}), {250}, 14},
        // answers that never decode must not pass for a sensor that is merely
        // not ready: no Modbus block was decoded either
        {"ASCII telegram with wrong check digits", "ascii-bad-check", false, false,
         concat(four_tries, {"Error: Response by the climate sensor incorrectly!", "End climate sensor test"}),
         all_failed, 20},
        {"nothing listening", nullptr, false, false,
         concat(four_tries, {"Error: climate sensor does not respond!", "End climate sensor test"}), all_failed, 0},
        // the Modbus data block alone is no connection, so the telegram is
        // judged on its own: one that never passes its checks fails the test
        {"Modbus without serial number, ASCII telegram with wrong check digits", nullptr, false, false,
         concat(four_tries, {"Error: Response by the climate sensor incorrectly!", "End climate sensor test"}),
         all_failed, 6 + 1 + 8, half_modbus_bad_telegram},
    };
    std::vector<std::future<AsciiRun>> runs;
    for (const auto& row : rows) {
        runs.push_back(std::async(std::launch::async, [&row] {
            AsciiRun run;
            // the bench types have no virtual destructor: each is owned as itself
            std::unique_ptr<SimBench> sim;
            std::unique_ptr<TestBench> plain;
            std::unique_ptr<FakePeer> peer;
            TestBench* bench = nullptr;
            if (row.scenario != nullptr) {
                sim = std::make_unique<SimBench>();
                sim->server.set_scenario("climate", row.scenario);
                bench = sim.get();
            } else {
                plain = std::make_unique<TestBench>();
                if (row.script) peer = std::make_unique<FakePeer>(row.script);
                plain->target(peer ? peer->port() : refused_port());
                bench = plain.get();
            }
            bench->ctx.halvoran_mode = row.extended;
            run.result = run_routine(3, bench->ctx);
            run.lines = bench->log.lines;
            run.pauses = bench->pauses;
            run.read_timeout = bench->tcp.ReadTimeout;
            run.connections = sim ? sim->server.connections("climate") : peer ? peer->connections() : 0;
            return run;
        }));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const AsciiRun run = runs[i].get();
        EXPECT_EQ(run.result, row.result);
        EXPECT_EQ(run.lines, row.lines) << joined(run.lines);
        EXPECT_EQ(run.pauses, row.pauses);
        EXPECT_EQ(run.connections, row.connections);
        // the ASCII path leaves its read time-out on the client
        EXPECT_EQ(run.read_timeout, 10000);
    }
}

TEST(ClimateSensorTest, DateAndTimeTexts) {
    EXPECT_EQ(cs_mb_date_text(0), "0");
    EXPECT_EQ(cs_mb_date_text(20240315), "2024/03/15");
    EXPECT_EQ(cs_mb_time_text(0), "0");
    EXPECT_EQ(cs_mb_time_text(93015), "9:30:15");
    EXPECT_EQ(cs_mb_time_text(143000), "14:30:00");
    // a sensor's odd values must not break off the report
    for (uint32_t v : {1u, 12u, 123u, 4294967295u}) {
        EXPECT_NO_THROW(cs_mb_date_text(v)) << v;
        EXPECT_NO_THROW(cs_mb_time_text(v)) << v;
    }
}

}  // namespace
}  // namespace st::testing
