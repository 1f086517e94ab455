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
#include "climate_test_frames.h"
#include "common/cancel.h"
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
    "Windspeed: \x02"
    "05.5 m/s",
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
        bench.ctx.extended = extended;
        const bool result = run_routine(Kind::ClimateSensor, bench.ctx);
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
        const bool result = run_routine(Kind::ClimateSensor, bench.ctx);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(bench.log.lines, concat(concat(kModbusReportHead, row.verdict), {"End climate sensor test"}))
            << joined(bench.log.lines);
    }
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
        TestContext ctx(log, bench.transport);
        ctx.ip_text = bench.ctx.ip_text;
        ctx.port_text = bench.ctx.port_text;
        ctx.extended = true;
        EXPECT_EQ(run_routine(Kind::ClimateSensor, ctx), row.result);
        EXPECT_EQ(log.lines, concat(kModbusReportHead, row.after_head)) << joined(log.lines);
    }
}

// A converter on a fake line: Modbus frames (first byte 1) get what
// `modbus` makes of them, ASCII command lines what `ascii` makes of them;
// an empty answer is none.
using Answerer = std::function<std::string(const std::string& request)>;
FakePeer::Script converter(Answerer modbus, Answerer ascii) {
    return [modbus, ascii](PeerConnection& c) {
        const std::string first = c.read(1, 1000);
        std::string answer;
        if (first == "\x01") {
            const std::string frame = first + c.read(7, 1000);
            if (frame.size() == 8) answer = modbus(frame);
        } else if (!first.empty()) {
            answer = ascii(first + c.read_until('\r', 1000));
        }
        if (!answer.empty()) c.write(answer);
        c.wait_closed(3000);
    };
}

const std::vector<std::string> kTelegramValues(16, "1234");

// The ASCII sensor's answers; `check_error` spoils the telegram's check digits.
Answerer ascii_sensor(int check_error = 0) {
    return [check_error](const std::string& line) -> std::string {
        if (line == "01SN\r") return "!01SN06123456\r";
        if (line == "01TR4\r") return thies_telegram(kTelegramValues, check_error);
        return {};
    };
}

// Registers for a Modbus request: the serial number for function 3, the
// data block (all zeros) for function 4.
std::vector<uint16_t> registers_for(const std::string& frame) {
    return frame[1] == 3 ? std::vector<uint16_t>{0x005D, 0x70C0} : std::vector<uint16_t>(88, 0);
}

// One run of the climate sensor test; the slow ones run side by side.
struct RunResult {
    bool result = false;
    Lines lines;
    std::vector<int32_t> pauses;
    int connections = 0;
};

// Against the simulator in `scenario`, or, without one, against `script`
// (or a port where nothing listens).
RunResult run_climate_test(const char* scenario, bool extended, const FakePeer::Script& script) {
    RunResult run;
    // the bench types have no virtual destructor: each is owned as itself
    std::unique_ptr<SimBench> sim;
    std::unique_ptr<TestBench> plain;
    std::unique_ptr<FakePeer> peer;
    TestBench* bench = nullptr;
    if (scenario != nullptr) {
        sim = std::make_unique<SimBench>();
        sim->server.set_scenario("climate", scenario);
        bench = sim.get();
    } else {
        plain = std::make_unique<TestBench>();
        if (script) peer = std::make_unique<FakePeer>(script);
        plain->target(peer ? peer->port() : refused_port());
        bench = plain.get();
    }
    bench->ctx.extended = extended;
    run.result = run_routine(Kind::ClimateSensor, bench->ctx);
    run.lines = bench->log.lines;
    run.pauses = bench->pauses;
    if (peer) peer->stop();
    run.connections = sim ? sim->server.connections("climate") : peer ? peer->connections() : 0;
    return run;
}

const Lines kThiesHead = {"Start climate sensor test", "", "Communication OK",
                          "Climate sensor communicate via Thies protocol", "SN: 06123456"};
const Lines kFourTries = {"Start climate sensor test", "", "", "", ""};
const std::vector<int32_t> kAllTriesFailed = {250, 1000, 1000, 1000, 1000};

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
    const std::vector<Row> rows = {
        {"ASCII sensor, standard edition",
         "ascii-noise",
         false,
         true,
         concat(kThiesHead, {"Climate sensor OK", "End climate sensor test"}),
         {250},
         14},
        {"ASCII sensor, extended edition",
         "ascii-noise",
         true,
         true,
         concat(concat(kThiesHead, {"Climate sensor OK", "End climate sensor test"}), kThiesDetails),
         {250},
         14},
        // an "F" flag warns but does not fail the test
        {"ASCII sensor not ready",
         "ascii-not-ready",
         false,
         true,
         concat(kThiesHead, {"Warning: climate sensor not ready!", "End climate sensor test"}),
         {250},
         14},
        // answers that never decode must not pass for a sensor that is merely
        // not ready: no Modbus block was decoded either
        {"ASCII telegram with wrong check digits", "ascii-bad-check", false, false,
         concat(kFourTries, {"Error: Response by the climate sensor incorrectly!", "End climate sensor test"}),
         kAllTriesFailed, 20},
        {"nothing listening", nullptr, false, false,
         concat(kFourTries, {"Error: climate sensor does not respond!", "End climate sensor test"}), kAllTriesFailed,
         0},
        // the Modbus data block alone is no connection, so the telegram is
        // judged on its own: one that never passes its checks fails the test
        {"Modbus without serial number, ASCII telegram with wrong check digits", nullptr, false, false,
         concat(kFourTries, {"Error: Response by the climate sensor incorrectly!", "End climate sensor test"}),
         kAllTriesFailed, 6 + 1 + 8,
         converter(
             [](const std::string& frame) {
                 return frame[1] == 3 ? std::string(9, '\xFF') : register_answer(4, registers_for(frame));
             },
             ascii_sensor(0x5A))},
        // Modbus answers that fail their checks count as none: all twelve
        // tries are made, then the ASCII telegram is asked for
        {"Modbus answers with a wrong CRC",
         nullptr,
         false,
         true,
         concat(kThiesHead, {"Climate sensor OK", "End climate sensor test"}),
         {250},
         12 + 2,
         converter(
             [](const std::string& frame) {
                 std::string answer = register_answer(static_cast<uint8_t>(frame[1]), registers_for(frame));
                 answer.back() = static_cast<char>(answer.back() ^ 0x01);
                 return answer;
             },
             ascii_sensor())},
        {"Modbus answers of another unit",
         nullptr,
         false,
         true,
         concat(kThiesHead, {"Climate sensor OK", "End climate sensor test"}),
         {250},
         12 + 2,
         converter(
             [](const std::string& frame) {
                 return register_answer(static_cast<uint8_t>(frame[1]), registers_for(frame), 2);
             },
             ascii_sensor())},
    };
    std::vector<std::future<RunResult>> runs;
    for (const auto& row : rows) {
        runs.push_back(std::async(std::launch::async,
                                  [&row] { return run_climate_test(row.scenario, row.extended, row.script); }));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const RunResult run = runs[i].get();
        EXPECT_EQ(run.result, row.result);
        EXPECT_EQ(run.lines, row.lines) << joined(run.lines);
        EXPECT_EQ(run.pauses, row.pauses);
        EXPECT_EQ(run.connections, row.connections);
    }
}

TEST(ClimateSensorTest, ConverterThatHangsUpOnEveryConnection) {
    // Common when the converter's serial port is busy. Every try on both
    // paths is made and the report ends with its own lines. Each ASCII
    // exchange lasts its full 10 s, so this run takes about 40 s.
    const RunResult run = run_climate_test(nullptr, false, [](PeerConnection& c) { c.close(); });
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.lines, concat(kFourTries, {"Error: climate sensor does not respond!", "End climate sensor test"}))
        << joined(run.lines);
    EXPECT_EQ(run.pauses, kAllTriesFailed);
    // 6 tries per register block, then 4 serial number queries
    EXPECT_EQ(run.connections, 2 * 6 + 4);
}

TEST(ClimateSensorTest, CancelledWhileWaitingForTheSensor) {
    // The stop reaches the test from the wire trace, at the moment the link
    // starts a wait: for a Modbus answer, in the ASCII step wait, and in the
    // rest of an ASCII exchange after the converter hung up.
    struct Row {
        const char* name;
        FakePeer::Script script;
        std::function<bool(const TrafficEvent&, bool ascii_sent)> stop_at;
        Lines lines;
    };
    const auto silent = [](PeerConnection& c) { c.wait_closed(5000); };
    const auto is_write = [](const TrafficEvent& e) { return e.kind == TrafficEvent::Kind::Write; };
    const std::vector<Row> rows = {
        {"awaiting the serial number registers",
         silent,
         [is_write](const TrafficEvent& e, bool) { return is_write(e); },
         {"Start climate sensor test"}},
        {"in the ASCII step wait",
         converter([](const std::string&) { return std::string(9, '\xFF'); }, ascii_sensor()),
         [is_write](const TrafficEvent& e, bool) { return is_write(e) && e.data == "01SN\r"; },
         {"Start climate sensor test", ""}},
        {"after the converter hung up on the serial number query",
         [](PeerConnection& c) { c.close(); },
         [](const TrafficEvent& e, bool ascii_sent) {
             // a close that finds the request unread arrives as a reset
             return ascii_sent && (e.kind == TrafficEvent::Kind::PeerClosed || e.kind == TrafficEvent::Kind::Error);
         },
         {"Start climate sensor test", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePeer peer(row.script);
        TestBench bench;
        bench.target(peer.port());
        Cancellation cancellation;
        bench.ctx.cancellation = &cancellation;
        bool ascii_sent = false;
        bench.transport.set_traffic_observer([&](const TrafficEvent& e) {
            if (e.kind == TrafficEvent::Kind::Write && e.data == "01SN\r") ascii_sent = true;
            if (row.stop_at(e, ascii_sent)) cancellation.request();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run_check(Kind::ClimateSensor, bench.ctx).verdict, Verdict::Cancelled);
        // every wait of this test is far longer than this
        EXPECT_LT(ms_since(start), 5000);
        EXPECT_EQ(bench.log.lines, concat(row.lines, {"Test cancelled", "End climate sensor test"}))
            << joined(bench.log.lines);
        EXPECT_FALSE(bench.transport.is_open());
    }
}

TEST(ClimateSensorTest, DateAndTimeTexts) {
    EXPECT_EQ(climate_date_text(0), "0");
    EXPECT_EQ(climate_date_text(20240315), "2024/03/15");
    EXPECT_EQ(climate_time_text(0), "0");
    EXPECT_EQ(climate_time_text(93015), "9:30:15");
    EXPECT_EQ(climate_time_text(143000), "14:30:00");
    // a sensor's odd values keep their digits, the marks where they fit
    EXPECT_EQ(climate_date_text(1), "1//");
    EXPECT_EQ(climate_date_text(123), "123//");
    EXPECT_EQ(climate_date_text(4294967295u), "4294/96/7295");
    EXPECT_EQ(climate_time_text(1), "::1");
    EXPECT_EQ(climate_time_text(12), "::12");
    EXPECT_EQ(climate_time_text(123), ":1:23");
}

}  // namespace
}  // namespace st::testing

namespace st {
namespace {

// The progress names the protocol and the try throughout: the Modbus
// tries of each register block, then the ASCII attempts.
TEST(ClimateSensorTest, ProgressNamesTheProtocolAndTheTryThroughout) {
    testing::SimBench bench;
    bench.server.set_scenario("climate", "ascii-noise");
    std::vector<Progress> seen;
    bench.ctx.on_progress = [&](const Progress& p) { seen.push_back(p); };
    EXPECT_TRUE(run_routine(Kind::ClimateSensor, bench.ctx));

    bool modbus = false, ascii = false;
    Phase before = Phase::Starting;
    for (const Progress& p : seen) {
        // each step on the wire as it begins
        const bool begins = p.phase != before;
        before = p.phase;
        if (!begins || (p.phase != Phase::Connecting && p.phase != Phase::Sending && p.phase != Phase::Waiting)) {
            continue;
        }
        SCOPED_TRACE(std::string(phase_text(p.phase)) + " " + std::to_string(p.try_number));
        // every step on the wire belongs to a try of a named protocol
        ASSERT_NE(p.protocol, nullptr);
        const std::string protocol = p.protocol;
        EXPECT_GE(p.try_number, 1);
        if (protocol == "Modbus") {
            modbus = true;
            EXPECT_FALSE(ascii) << "no Modbus after the fallback";
            EXPECT_EQ(p.tries, kClimateModbusAttempts);
        } else {
            ascii = true;
            EXPECT_EQ(protocol, "ASCII");
            EXPECT_EQ(p.tries, kClimateAsciiAttempts);
        }
    }
    EXPECT_TRUE(modbus);
    EXPECT_TRUE(ascii);
}

}  // namespace
}  // namespace st
