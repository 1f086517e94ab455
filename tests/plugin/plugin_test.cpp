// Monitoring-plugin mode against the simulator: the status line, the states,
// the performance data, the time-out and the usage errors.
#include "plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <sstream>

#include "checks.h"
#include "cli.h"
#include "common/routine_frame.h"
#include "fake_peer.h"
#include "hygro_thermo/rtu.h"
#include "plugin_result.h"
#include "test_support.h"
#include "version.h"

namespace st::cli {
namespace {

using st::testing::FakePeer;
using st::testing::PeerConnection;

// What one run leaves behind, captured in memory so that a test can compare it afterwards. The
// first element of lines is the status line in plugin mode, and the rest is whatever long output
// followed it.
struct Result {
    int status;
    std::vector<std::string> lines;  // stdout
    std::string err;
    // Wall time of the run alone. The time-out test bounds it from both sides, and the usage-error
    // test uses it to show that a rejected command line ends at once.
    long long ms;
};

// Through the command line's entry point, as the program runs it.
Result run_cli(const std::vector<std::string>& args) {
    // The program writes to these two streams instead of the process's own, so a test sees exactly
    // what a caller would have read and the test runner's output stays apart.
    std::ostringstream out, err;
    // A steady clock is unaffected by changes to the system time, which matters because tests
    // assert limits on this duration.
    const auto start = std::chrono::steady_clock::now();
    const int status = run(args, out, err);
    Result r{status, {}, err.str(), st::testing::ms_since(start)};
    std::istringstream in(out.str());
    // getline drops the line ends, and a final newline adds no empty element: "a\nb\n" gives two
    // lines. No output at all gives an empty vector, which is why tests assert that lines is not
    // empty, or has a given size, before they index it.
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
}

// Builds the command line of an ordinary check against this machine. The sensor may be a name or
// an index, since it is passed on as given. Tests about the spelling of arguments write their own
// lists instead.
std::vector<std::string> plugin_args(const std::string& sensor, uint16_t port, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--plugin", "--sensor",          sensor, "--ip", "127.0.0.1",
                                     "--port",   std::to_string(port)};
    // The extra options come last, after the port's value, so an option that takes a value finds
    // its own value next to it and not one of the fixed arguments.
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// "SENSORTEST <STATE> - <rest> | time=<s>s;<warning>;<critical>;0 tries=<n>;;;0"
struct StatusLine {
    // A line that does not have the expected form leaves these strings empty, so comparing state
    // or text with the expected words then fails too.
    std::string state, text;
    std::string time;  // as written, "0.135"
    // The pattern admits digits without a sign, so -1 here and in tries can only mean that the
    // line was not parsed. Lower bounds such as "at least 1.0 s" therefore fail on a malformed
    // line as well.
    double seconds = -1;
    std::string warning, critical;
    int tries = -1;
};
StatusLine parse_status(const std::string& line) {
    // Static, so the expression is compiled on the first call and reused for every later line.
    static const std::regex kLine(
        R"(^SENSORTEST (OK|WARNING|CRITICAL|UNKNOWN) - ([^|]*) \| time=([0-9]+\.[0-9]{3})s;([^; ]*);([^; ]*);0 tries=([0-9]+);;;0$)");
    std::smatch m;
    // A mismatch is returned as a default StatusLine rather than reported here. The caller's
    // expectation fails instead, and there the raw line can be printed with it.
    if (!std::regex_match(line, m, kLine)) return {};
    // The initialisers follow the order of the members, so reordering StatusLine means reordering
    // this list. The third group is used twice: as written, to compare it with the time quoted in
    // a reason, and as a number for limits. Both conversions find digits because the pattern has
    // already demanded them.
    return {m[1], m[2], m[3], std::stod(m[3]), m[4], m[5], std::stoi(m[6])};
}

// Every "{name}" in `text` replaced by its value.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    // The pairs are applied one after the other, so a value put in by an earlier pair is searched
    // again for the names of later ones. A placeholder without a pair stays in the text as it is.
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        // The search resumes behind the inserted value. With port 9000, "a {port} b" has its key
        // at 2 and the next search starts at 6. Starting again at 2 would loop forever on a value
        // that contains its own key.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

// Each row puts the simulated device into one scenario and expects the matching exit status, state
// word and reason. The reason alone does not fix the state: both ISpin rows say "ISpin sensor not
// ready", one as WARNING and one as CRITICAL. Nor does every flag count: the precipitation
// monitor's warning flags leave it OK.
TEST(Plugin, StateAndReasonFollowTheReport) {
    struct Row {
        // kind and scenario address the simulator, while sensor is what the user types. They are
        // separate because the two sides use different names, and because a row may select the
        // sensor by index, as "0" does.
        const char* kind;
        const char* scenario;
        const char* sensor;
        // The exit status and the word in the output are checked separately, as a monitoring
        // system acts on the number while a person reads the word.
        int status;
        const char* state;
        const char* reason;
    };
    const Row rows[] = {
        {"light", "healthy", "light sensor", kPluginOk, "OK", "Light sensor OK"},
        {"light", "gps-warning", "light sensor", kPluginWarning, "WARNING", "No valid GPS signal!"},
        {"light", "sensor-error", "0", kPluginCritical, "CRITICAL", "light sensor reports error!"},
        {"precipitation", "warning-flags", "precipitation monitor", kPluginOk, "OK", "Precipitation monitor OK"},
        {"climate", "not-ready", "climate sensor", kPluginWarning, "WARNING", "climate sensor not ready!"},
        {"climate", "general-error", "climate sensor", kPluginWarning, "WARNING", "climate reports an error"},
        {"ispin", "rotor-slow", "ISpin sensor", kPluginWarning, "WARNING", "ISpin sensor not ready"},
        {"ispin", "accelerometer-fail", "ISpin sensor", kPluginCritical, "CRITICAL", "ISpin sensor not ready"},
        {"visibility", "visibility-alarm-1", "visibility sensor", kPluginCritical, "CRITICAL",
         "Visibility message: Visibility alarm 1"},
    };
    // One simulator serves all rows, so each row has to set its own scenario and start its own
    // count.
    st::testing::SimBench bench;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + "=" + row.scenario);
        bench.server.set_scenario(row.kind, row.scenario);
        // Clears the connection count before the run. Without it the second light row would also
        // count the connections of the first, and the comparison with the tries of a single check
        // would fail.
        bench.server.reset_stats();
        // The -v option is what brings the report after the status line. Without it the output is
        // one line, and the checks of the start and end lines below would have nothing to look at.
        const Result r = run_cli(plugin_args(row.sensor, bench.port, {"-v"}));
        EXPECT_EQ(r.status, row.status);
        // ASSERT and not EXPECT, because the code below indexes the lines. Three is the least a
        // report can give here: status line, start line and end line.
        ASSERT_GE(r.lines.size(), 3u) << st::testing::joined(r.lines);
        const StatusLine s = parse_status(r.lines[0]);
        EXPECT_EQ(s.state, row.state) << r.lines[0];
        // The expected name is looked up and not taken from the row, so that a row selecting by
        // "0" still expects "light sensor" in the output. The parsed kind is dereferenced
        // directly, so a row's sensor must be a text that parse_sensor_kind accepts.
        const std::string entry = routine_info(*parse_sensor_kind(row.sensor)).selector_entry;
        EXPECT_EQ(s.text, entry + " 127.0.0.1:" + std::to_string(bench.port) + " " + row.reason);
        // each try opens its own connection: the simulator saw every one
        EXPECT_EQ(s.tries, bench.server.connections(row.kind));
        // long output: the report, start to end line
        EXPECT_EQ(r.lines[1].rfind("Start ", 0), 0u) << r.lines[1];
        // Calling rfind with position 0 looks at the start of the string only, so the result is 0
        // exactly when the line begins with the given text.
        EXPECT_EQ(r.lines.back().rfind("End ", 0), 0u) << r.lines.back();
    }
}

TEST(Plugin, NoAnswerIsCriticalWithEveryTryCounted) {
    // Nothing is simulated here: the connection is turned down by the system, so the check fails
    // without waiting for an answer and the test stays quick in spite of several tries.
    const uint16_t refused = st::testing::refused_port();
    const Result r = run_cli(plugin_args("light sensor", refused));
    EXPECT_EQ(r.status, kPluginCritical);
    ASSERT_FALSE(r.lines.empty());
    const StatusLine s = parse_status(r.lines[0]);
    // The endpoint appears twice in the text expected next, first as the target of the check and
    // then inside the cause, since the cause is a message of its own that is appended unchanged.
    EXPECT_EQ(s.state, "CRITICAL") << r.lines[0];
    // the reason is the cause a technician acts on
    EXPECT_EQ(s.text, "light sensor 127.0.0.1:" + std::to_string(refused) +
                          " connection refused by 127.0.0.1:" + std::to_string(refused));
    EXPECT_GT(s.tries, 1) << "refused connects are tries too";
}

// What the device sent is named too, not only what the wire did.
TEST(Plugin, TheStatusLineNamesWhatTheDeviceAnswered) {
    std::vector<uint8_t> bad_crc = st::testing::register_answer(st::testing::kHealthyRegisters);
    // XOR with a mask other than zero changes the byte whatever its value was, so the frame keeps
    // its length and shape but can no longer agree with its checksum.
    bad_crc.back() ^= 0x5A;
    // The handler captures bad_crc by reference, so the vector has to be declared before the
    // device and outlive it. It takes the 8 bytes of the request first and answers after that,
    // then holds the connection until the other side closes it, so the fault seen is the CRC and
    // not a dropped connection.
    FakePeer device([&bad_crc](PeerConnection& p) {
        p.read(8);
        p.write(st::testing::as_bytes(bad_crc));
        p.wait_closed();
    });
    const std::string at = "127.0.0.1:" + std::to_string(device.port());
    const Result r = run_cli(plugin_args("hygro-thermo transmitter", device.port()));
    EXPECT_EQ(r.status, kPluginCritical);
    ASSERT_FALSE(r.lines.empty());
    const StatusLine s = parse_status(r.lines[0]);
    EXPECT_EQ(s.text, "hygro-thermo transmitter " + at + " " + at + " answered with a bad CRC") << r.lines[0];
    // A bad answer uses up a try just as a lost connection does. The check repeats the request and
    // gives up with four tries counted.
    EXPECT_EQ(s.tries, 4);
}

// A time-out ends CRITICAL as the standard plugins do, or in the state
// given after the seconds; the report so far is the long output.
TEST(Plugin, TimeoutCancelsTheTestAndEndsInItsStateWithTheReportSoFar) {
    // The rows cover the default state, a state after the colon and the same with an equals sign.
    // The state word is accepted in lower and in upper case. The last row adds a critical range
    // that any time above 0 violates, yet expects WARNING: the state chosen for the time-out
    // stands.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* state;
    } rows[] = {
        {{"--timeout", "1"}, kPluginCritical, "CRITICAL"},
        {{"-t", "1:unknown"}, kPluginUnknown, "UNKNOWN"},
        {{"--timeout=1:WARNING", "-c", "~:0"}, kPluginWarning, "WARNING"},  // no threshold after a time-out
    };
    st::testing::SimBench bench;
    bench.server.set_scenario("light", "silence");  // accepts, never answers: 10 s per read
    for (const auto& row : rows) {
        SCOPED_TRACE(st::testing::joined(row.args));
        std::vector<std::string> args = row.args;
        // Added to a copy because the rows are constant. The report is needed to see that it was
        // closed properly after the cancellation.
        args.push_back("-v");
        const Result r = run_cli(plugin_args("light sensor", bench.port, args));
        EXPECT_EQ(r.status, row.status);
        // Four lines are the status line, the start line, the cancellation and the end line. The
        // assertion also keeps the index of the last line but one, used below, inside the vector.
        ASSERT_GE(r.lines.size(), 4u) << st::testing::joined(r.lines);
        const StatusLine s = parse_status(r.lines[0]);
        EXPECT_EQ(s.state, row.state) << r.lines[0];
        EXPECT_EQ(s.text, "light sensor 127.0.0.1:" + std::to_string(bench.port) + " check timed out after 1 s");
        EXPECT_GE(s.seconds, 1.0);
        EXPECT_EQ(r.lines[1], "Start light sensor test");
        EXPECT_EQ(r.lines[r.lines.size() - 2], "Test cancelled");
        EXPECT_EQ(r.lines.back(), "End light sensor test");
        // The lower limit shows that the check really waited for its second. The upper one lies
        // far below the 10 s of a silent read, so it holds only if the time-out interrupts a read
        // in progress.
        EXPECT_GE(r.ms, 1000);
        EXPECT_LT(r.ms, 3000) << "the cancellation ends every wait within milliseconds";
    }
}

// Each case lacks or spoils something in an otherwise usable command line, and only the beginning
// of the line is compared here. Two cases add options of the normal mode, --json and --traffic,
// which plugin mode refuses, the second with --plugin at the very end. "Light sensor" fails
// because names are matched with their case, and 7 because the indexes end at 6.
TEST(Plugin, UsageErrorsAreUnknownWithoutCheck) {
    const std::vector<std::vector<std::string>> cases = {
        {"--plugin"},
        {"--plugin", "--ip", "127.0.0.1"},
        {"--plugin", "--sensor", "0"},
        {"--plugin", "--sensor", "7", "--ip", "127.0.0.1"},
        {"--plugin", "--sensor", "Light sensor", "--ip", "127.0.0.1"},
        {"--plugin", "--sensor", "0", "--ip"},
        {"--plugin", "--sensor", "0", "--ip", "127.0.0.1", "--timeout", "0"},
        {"--plugin", "--sensor", "0", "--ip", "127.0.0.1", "--timeout", "1.5"},
        {"--plugin", "--sensor", "0", "--ip", "127.0.0.1", "--timeout", "x"},
        {"--plugin", "--sensor", "0", "--ip", "127.0.0.1", "--timeout", "5", "-t", "6"},
        {"--plugin", "--sensor", "0", "--ip", "127.0.0.1", "--json", "out.json"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--traffic", "--plugin"},
    };
    for (const auto& args : cases) {
        std::string row;
        for (const auto& a : args) row += a + " ";
        SCOPED_TRACE(row);
        const Result r = run_cli(args);
        EXPECT_EQ(r.status, kPluginUnknown);
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines[0].rfind("SENSORTEST UNKNOWN - ", 0), 0u) << r.lines[0];
        EXPECT_EQ(r.lines[0].find('|'), std::string::npos) << "no check, no performance data";
        // A command line that is refused must not wait for a sensor, so the answer has to come
        // well before any time-out could play a part.
        EXPECT_LT(r.ms, 500);
    }
}

// Options written every way (the standard plugins' short ones, the long
// ones, --opt=value, the earlier --ip), a host name, and the time thresholds
// applied after the sensor's own verdict. {port} is the simulator's port,
// {time} the check's time as the performance data gives it.
TEST(Plugin, ArgumentsOfACheck) {
    // The first rows differ in spelling only and have to give the same result. "-t5" carries its
    // value directly, "-p={port}" drops the equals sign, "00" counts as index 0, and blanks around
    // a sensor name or before an address are ignored. The later rows keep the spelling plain and
    // vary the thresholds.
    const struct {
        const char* scenario;
        std::vector<std::string> args;
        int status;
        std::string text;               // the status line between "SENSORTEST <STATE> - " and " | "
        // A range names the values that are fine: "10" is 0 to 10, "0:" is 0 and above, "~:0" is
        // everything up to 0. A leading @ turns it round, so "@20:30" alerts from 20 to 30. A
        // check of 0.135 s therefore passes "10" and "@20:30" but violates "~:0" and "@0:20". The
        // reason says "outside" in both forms, even where the time lies between the two numbers of
        // an @ range.
        std::string warning, critical;  // the thresholds in the performance data
    } rows[] = {
        {"healthy",
         {"--sensor=0", "--ip=127.0.0.1", "--port={port}", "--timeout=5"},
         kPluginOk,
         "light sensor 127.0.0.1:{port} Light sensor OK",
         "",
         ""},
        {"healthy",
         {"--sensor", "00", "-H", "127.0.0.1", "-p", "{port}", "-t5"},
         kPluginOk,
         "light sensor 127.0.0.1:{port} Light sensor OK",
         "",
         ""},
        {"healthy",
         {"--sensor", "\tlight sensor ", "--hostname= 127.0.0.1", "-p={port}", "-t=5:unknown"},
         kPluginOk,
         "light sensor 127.0.0.1:{port} Light sensor OK",
         "",
         ""},
        // a host name is looked up once; the check and its report use the address
        {"healthy",
         {"--sensor", "0", "-H", "localhost", "-p", "{port}"},
         kPluginOk,
         "light sensor 127.0.0.1:{port} Light sensor OK",
         "",
         ""},
        // thresholds met
        {"healthy",
         {"--sensor", "0", "-H", "127.0.0.1", "-p", "{port}", "-w", "10", "-c", "20"},
         kPluginOk,
         "light sensor 127.0.0.1:{port} Light sensor OK",
         "10",
         "20"},
        {"healthy",
         {"--sensor", "0", "-H", "127.0.0.1", "-p", "{port}", "--warning=@20:30", "--critical=0:"},
         kPluginOk,
         "light sensor 127.0.0.1:{port} Light sensor OK",
         "@20:30",
         "0:"},
        // numbers as an engine passes them (Icinga 2 writes 0.1 as "0.100000"),
        // shown in their shortest form
        {"healthy",
         {"--sensor", "0", "-H", "127.0.0.1", "-p", "{port}", "-w", "10.000000", "-c", "0.000000:0020.500000"},
         kPluginOk,
         "light sensor 127.0.0.1:{port} Light sensor OK",
         "10",
         "0:20.5"},
        {"healthy",
         {"--sensor", "0", "-H", "127.0.0.1", "-p", "{port}", "-c", "@0.000000:30.100000"},
         kPluginCritical,
         "light sensor 127.0.0.1:{port} Light sensor OK - check time {time} s outside the critical range @0:30.1",
         "",
         "@0:30.1"},
        // thresholds exceeded: a healthy sensor that took too long
        {"healthy",
         {"--sensor", "0", "-H", "127.0.0.1", "-p", "{port}", "-w", "~:0", "-c", "20"},
         kPluginWarning,
         "light sensor 127.0.0.1:{port} Light sensor OK - check time {time} s outside the warning range ~:0",
         "~:0",
         "20"},
        {"healthy",
         {"--sensor", "0", "-H", "127.0.0.1", "-p", "{port}", "-w", "~:0", "-c", "@0:20"},
         kPluginCritical,
         "light sensor 127.0.0.1:{port} Light sensor OK - check time {time} s outside the critical range @0:20",
         "~:0",
         "@0:20"},
        {"gps-warning",
         {"--sensor", "0", "-H", "127.0.0.1", "-p", "{port}", "-c", "~:0"},
         kPluginCritical,
         "light sensor 127.0.0.1:{port} No valid GPS signal! - check time {time} s outside the critical range ~:0",
         "",
         "~:0"},
        // the sensor's own verdict is never made better, nor a warning repeated
        {"gps-warning",
         {"--sensor", "0", "-H", "127.0.0.1", "-p", "{port}", "-w", "~:0"},
         kPluginWarning,
         "light sensor 127.0.0.1:{port} No valid GPS signal!",
         "~:0",
         ""},
        {"sensor-error",
         {"--sensor", "0", "-H", "127.0.0.1", "-p", "{port}", "-w", "~:0", "-c", "~:0"},
         kPluginCritical,
         "light sensor 127.0.0.1:{port} light sensor reports error!",
         "~:0",
         "~:0"},
    };
    st::testing::SimBench bench;
    const std::string port = std::to_string(bench.port);
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--plugin"};
        // The port is known only once the simulator runs, so the rows carry a placeholder that is
        // replaced just before the run.
        for (const auto& a : row.args) args.push_back(filled(a, {{"port", port}}));
        SCOPED_TRACE(std::string(row.scenario) + ": " + st::testing::joined(args));
        bench.server.set_scenario("light", row.scenario);
        const Result r = run_cli(args);
        EXPECT_EQ(r.status, row.status);
        // Stops here if the count is wrong, as the next statement reads the first line.
        ASSERT_EQ(r.lines.size(), 1u) << "without -v the status line alone: " << st::testing::joined(r.lines);
        const StatusLine s = parse_status(r.lines[0]);
        // The duration cannot be known beforehand, so it is taken from the performance data of the
        // same line. That also demands that the time quoted in the reason and the one in the
        // performance data agree to the last digit.
        EXPECT_EQ(s.text, filled(row.text, {{"port", port}, {"time", s.time}})) << r.lines[0];
        EXPECT_EQ(s.warning, row.warning) << r.lines[0];
        EXPECT_EQ(s.critical, row.critical) << r.lines[0];
        EXPECT_GE(s.tries, 1) << r.lines[0];
    }
}

// The readings as performance data after time and tries, each with its
// thresholds (--warningx and --criticalx imply the extended edition, whose
// detail block has them); the state is the worst of the sensor's verdict
// and every threshold, and the status line names each reading outside its
// range. {port} is the simulator's port.
TEST(Plugin, ReadingsArePerformanceDataWithTheirThresholds) {
    // A template with a slot behind the two readings that get thresholds. Filling {s} with ";;5:"
    // gives "sensitivity=1.25;;5:", an empty warning and then the critical range. Filling it with
    // nothing gives the bare reading.
    const std::string light_readings =
        "sensitivity=1.25{s} latitude=50 longitude=8 light_d1=12.5 light_d2=13 light_d3=12.75 light_d4=12.25 "
        "direct_light=250 temperature=21.5{t}";
    // The limits of a range belong to it, and two climate readings sit exactly on one: a dew point
    // of -1.5 against "-1.5:" and a counter of 3600000 against "~:3600000". Neither raises an
    // alert. The humidity of 45.6 does, because "@40:50" alerts between its numbers, and so that
    // row ends in WARNING.
    const struct {
        const char* kind;
        const char* scenario;
        std::vector<std::string> args;
        // The worst finding decides. In the second row sensitivity 1.25 is below 5, which is
        // critical, and temperature 21.5 is above 20, which is a warning: the state is CRITICAL,
        // but the text still names both.
        int status;
        std::string text;      // between "SENSORTEST <STATE> - " and " | "
        // With exact set this is the whole tail of the line. Otherwise it is a list separated by "
        // | ", each part of which has to occur somewhere, and an empty string demands nothing.
        std::string readings;  // the performance data after tries, or what it must hold
        bool exact;
    } rows[] = {
        // without thresholds the extended edition brings the readings
        {"light",
         "healthy",
         {"--sensor", "0", "--extended"},
         kPluginOk,
         "light sensor 127.0.0.1:{port} Light sensor OK",
         filled(light_readings, {{"s", ""}, {"t", ""}}),
         true},
        {"light",
         "healthy",
         {"--sensor", "0", "--warningx", "temperature=20", "--criticalx", "sensitivity=5:"},
         kPluginCritical,
         "light sensor 127.0.0.1:{port} Light sensor OK - sensitivity 1.25 outside the critical range 5: - "
         "temperature 21.5 outside the warning range 20",
         filled(light_readings, {{"s", ";;5:"}, {"t", ";20;"}}),
         true},
        // a negative reading in the C locale, units where the guidelines
        // have one (% and ms, not °C), ranges with a sign shown shortest
        {"climate",
         "healthy",
         {"--sensor", "3", "--criticalx", "air_temperature=-10:35", "--warningx", "relative_humidity=@40:50",
          "--warningx", "live_counter=~:+3600000.0", "--criticalx", "dew_point_temperature=-1.5:"},
         kPluginWarning,
         "climate sensor 127.0.0.1:{port} Climate sensor OK - relative_humidity 45.6 % outside the warning range "
         "@40:50",
         " air_temperature=21.3;;-10:35 | relative_humidity=45.6%;@40:50; | dew_point_temperature=-1.5;;-1.5: | "
         "air_pressure_abs=1013.25 | live_counter=3600000ms;~:3600000;",
         false},
        // a threshold on a reading the check did not give: UNKNOWN after a
        // pass, below the sensor's own warning, unsaid after a failure
        {"light",
         "healthy",
         {"--sensor", "0", "--criticalx", "air_temperature=35"},
         kPluginUnknown,
         "light sensor 127.0.0.1:{port} Light sensor OK - no reading air_temperature for its thresholds",
         filled(light_readings, {{"s", ""}, {"t", ""}}),
         true},
        {"light",
         "gps-warning",
         {"--sensor", "0", "--criticalx", "air_temperature=35"},
         kPluginWarning,
         "light sensor 127.0.0.1:{port} No valid GPS signal! - no reading air_temperature for its thresholds",
         "",
         false},
        {"light",
         "sensor-error",
         {"--sensor", "0", "--criticalx", "temperature=35"},
         kPluginCritical,
         "light sensor 127.0.0.1:{port} light sensor reports error!",
         "",
         false},
        {"visibility",
         "healthy",
         {"--sensor", "4", "--warningx", "visibility_10min=@~:100000"},
         kPluginWarning,
         "visibility sensor 127.0.0.1:{port} visibility sensor OK - visibility_10min 13100 m outside the warning "
         "range @~:100000",
         "visibility_10min=13100;@~:100000;",
         false},
    };
    st::testing::SimBench bench;
    const std::string port = std::to_string(bench.port);
    // Differs from the pattern in parse_status by capturing what follows tries. The thresholds of
    // the time are fixed as empty, because no row here gives -w or -c.
    static const std::regex kLine(
        R"(^SENSORTEST (OK|WARNING|CRITICAL|UNKNOWN) - ([^|]*) \| time=[0-9]+\.[0-9]{3}s;;;0 tries=[0-9]+;;;0(.*)$)");
    for (const auto& row : rows) {
        // The shared arguments go first, so a row lists just the sensor and the options it is
        // about.
        std::vector<std::string> args = {"--plugin", "-H", "127.0.0.1", "-p", port};
        args.insert(args.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(std::string(row.kind) + "=" + row.scenario + ": " + st::testing::joined(args));
        bench.server.set_scenario(row.kind, row.scenario);
        const Result r = run_cli(args);
        EXPECT_EQ(r.status, row.status);
        ASSERT_EQ(r.lines.size(), 1u) << st::testing::joined(r.lines);
        // The match refers to positions inside r.lines[0] and holds no copy, so that string has to
        // stay unchanged for as long as m is read.
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.lines[0], m, kLine)) << r.lines[0];
        const std::string readings = m[3];
        EXPECT_EQ(m[2].str(), filled(row.text, {{"port", port}}));
        if (row.exact) {
            // The captured tail starts with the blank that separates the first reading from tries,
            // so the expected text needs one too.
            EXPECT_EQ(readings, " " + row.readings);
        } else {
            std::string want = row.readings;
            // Walks through the parts. For "a | b", of length 5, the bar is at 1, the part is "a"
            // and the next start is 4. No further bar is found, so the smaller value is the length
            // 5, the part is "b", and the next start of 8 ends the loop.
            for (size_t from = 0; from < want.size();) {
                const size_t bar = std::min(want.find(" | ", from), want.size());
                const std::string part = want.substr(from, bar - from);
                // The blank added to both sides makes a part end where a reading ends, so "20"
                // cannot pass for the beginning of "20.5", and the last reading of the line can
                // match as well. A part that begins with a blank, as the climate row's first one
                // does, is tied to the start of a label in the same way.
                EXPECT_NE((readings + " ").find(part + " "), std::string::npos) << part << " in " << readings;
                from = bar + 3;
            }
        }
    }
}

// Whatever a reading is called and whatever its value: labels quoted where
// the guidelines ask, each label once, numbers plain, no value that is no
// number, and a threshold on one counts as a threshold on no reading.
TEST(Plugin, PerformanceDataOfAnyReading) {
    // Feeds plugin_result directly with a record made by hand, without simulator or command line,
    // because the labels and values below are ones to provoke the formatter and not readings to
    // expect from a device.
    CheckRecord record;
    record.kind = Kind::ClimateSensor;
    record.verdict = Verdict::Pass;
    record.tries = 1;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Twelve readings, ten of which are printed: the two that are not finite are left out. A
    // blank, an apostrophe or an equals sign in a label brings quotes, with the apostrophe
    // doubled. A line break or a bar would break the line apart, so each becomes an underscore. A
    // repeated label gets "_2", and so does "time", which the check's own duration already uses.
    // The unit m/s is dropped from the performance data, while %, KB, c, us, s and B are kept.
    record.readings = {{"wind speed", 5.5, "m/s"}, {"it's", 50, "%"},  {"a=b", -0.25, "KB"},     {"gone", nan, "°C"},
                       {"far", inf, ""},           {"big", 1e20, "c"}, {"huge", -1.5e22, ""},    {"tiny", 5e-324, ""},
                       {"small", 0.000125, "us"},  {"time", 2, "s"},   {"wind speed", 6, "m/s"}, {"line\n|x", 1, "B"}};
    PluginFacts facts;
    // Only the address is stored, so the record has to stay alive until plugin_result has
    // returned.
    facts.record = &record;
    facts.where = "127.0.0.1:9000";
    facts.elapsed = std::chrono::milliseconds(1234);
    PluginThresholds thresholds;
    // The number selects the kind of threshold, 0 for warning and 1 for critical. A threshold
    // refers to the label as printed, so "wind speed_2" addresses the second reading of that name.
    for (const auto& [which, text] : std::vector<std::pair<int, std::string>>{
             {0, "wind speed=5"}, {1, "wind speed_2=7:"}, {1, "gone=1"}, {0, "big=@1e2"}}) {
        // The return value is the error message, empty on success. The refused range for big
        // leaves nothing behind: that reading is printed below without any threshold.
        const std::string why = add_reading_threshold(thresholds, which, text);
        // The exponent is the mistake here. As a reading, 1e20 is accepted and written out in
        // digits, but in a range only plain decimal notation counts.
        if (text == "big=@1e2") {
            EXPECT_EQ(why,
                      "--warningx big: bad range '@1e2' (10, 10:, ~:10, -10:35, @10:20; decimal numbers with an "
                      "optional sign)");
        } else {
            EXPECT_EQ(why, "") << text;
        }
    }
    const PluginResult r = plugin_result(facts, thresholds);
    // 5.5 is above 5, which is a warning, and 6 is below 7, which is critical, so CRITICAL wins.
    // The threshold on gone has no number to judge and just adds its remark to the text.
    EXPECT_EQ(r.state, kPluginCritical);
    EXPECT_EQ(r.status,
              "SENSORTEST CRITICAL - climate sensor 127.0.0.1:9000 Climate sensor OK - wind speed 5.5 m/s outside the "
              "warning range 5 - wind speed_2 6 m/s outside the critical range 7: - no reading gone for its "
              "thresholds");
    // Numbers are written without an exponent and with no more digits than are needed to identify
    // the value. The smallest positive double, 5e-324, becomes "0.", 323 zeros and a 5, which puts
    // that digit at decimal place 324.
    EXPECT_EQ(r.perfdata,
              "time=1.234s;;;0 tries=1;;;0 'wind speed'=5.5;5; 'it''s'=50% 'a=b'=-0.25KB big=100000000000000000000c "
              "huge=-15000000000000000000000 tiny=0." +
                  std::string(323, '0') + "5 small=0.000125us time_2=2s 'wind speed_2'=6;;7: line__x=1B");
}

// The converter check's status line names the endpoint its page came from
// (the web port; here the simulator's), not the port typed.
TEST(Plugin, TheConverterChecksLineNamesTheEndpointContacted) {
    st::testing::SimBench bench;
    const std::string port = std::to_string(bench.port);
    // Neither typed port is the simulator's except by chance, so a line that merely repeated the
    // input would show the wrong number.
    for (const char* typed : {"9000", "8080"}) {
        SCOPED_TRACE(typed);
        std::ostringstream out, err;
        // The settings here cannot be given on a command line, so this test calls the entry point
        // itself instead of going through run_cli.
        Seams seams;
        // Sends the page request to the simulator in place of the converter's usual web port.
        seams.converter_http_port = bench.port;
        // Signal handling belongs to the whole process, and here that process is the test runner.
        seams.handle_signals = false;
        const int status = run({"--plugin", "--sensor", "6", "-H", "127.0.0.1", "-p", typed}, Console{out, err}, seams);
        EXPECT_EQ(status, kPluginOk) << out.str() << err.str();
        // Takes the text up to the first line end. If there is none, find returns npos and substr
        // yields the whole output.
        EXPECT_EQ(parse_status(out.str().substr(0, out.str().find('\n'))).text,
                  "Converter test 127.0.0.1:" + port + " Converter detected")
            << out.str();
    }
}

// A configuration mistake is no sensor failure: UNKNOWN, no check, no
// performance data, and the mistake in exact words, as the status line is
// all a monitoring system shows.
TEST(Plugin, ArgumentErrorsAreUnknownWithoutCheck) {
    // The common ending of the messages about an unknown or empty sensor. A new kind of sensor
    // changes this list and the upper index with it.
    const std::string kinds =
        " (an index 0 to 6 or one of: light sensor, precipitation monitor, hygro-thermo transmitter, climate sensor, "
        "visibility sensor, ISpin sensor, Converter test)";
    // The common middle part of the messages about time ranges. The option's name goes in front
    // and the rejected text, in quotes, behind.
    const std::string ranges = " needs a range of seconds (10, 10:, ~:10, 10:20, @10:20), got ";
    const struct {
        std::vector<std::string> args;
        std::string text;  // the status line after "SENSORTEST UNKNOWN - "
    } rows[] = {
        {{"--sensor", "6", "--ip", "127.0.0.1", "--port", ""}, "the port is empty"},
        {{"--sensor=6", "--ip=127.0.0.1", "--port= "}, "the port is empty"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-p", "0"}, "bad port '0' (1 to 65535)"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-p", "65536"}, "bad port '65536' (1 to 65535)"},
        {{"--sensor", "0", "-H", "127.0.0.1", "--port=90x"}, "bad port '90x' (1 to 65535)"},
        {{"--sensor=0", "--ip=1.2.3"}, "bad IPv4 address or host name '1.2.3'"},
        {{"--sensor", "0", "-H", "256.1.1.1"}, "bad IPv4 address or host name '256.1.1.1'"},
        {{"--sensor", "6", "--ip", "10.0.0.1|x=1"}, "bad IPv4 address or host name '10.0.0.1\u00A6x=1'"},
        {{"--sensor", "0", "-H", ""}, "bad IPv4 address or host name ''"},
        // an address is four decimal numbers; what the system would read as
        // one in another form is no host name either, and is not looked up
        {{"--sensor", "0", "-H", "127.1"}, "bad IPv4 address or host name '127.1'"},
        {{"--sensor", "0", "-H", "0x7f.1"}, "bad IPv4 address or host name '0x7f.1'"},
        {{"--sensor", "0", "-H", "0x7f.0.0.1"}, "bad IPv4 address or host name '0x7f.0.0.1'"},
        {{"--sensor", "0", "-H", "127.0x0.0.1"}, "bad IPv4 address or host name '127.0x0.0.1'"},
        {{"--sensor", "0", "-H", "0X7F000001"}, "bad IPv4 address or host name '0X7F000001'"},
        {{"--sensor", "0", "-H", "017.0.0.1"}, "bad IPv4 address or host name '017.0.0.1'"},
        {{"--sensor", "0", "-H", "2130706433"}, "bad IPv4 address or host name '2130706433'"},
        {{"--sensor", "0", "-H", "::1"}, "'::1' is an IPv6 address; the sensors are reached over IPv4"},
        {{"--sensor", "0", "--hostname=fe80::1%eth0"},
         "'fe80::1%eth0' is an IPv6 address; the sensors are reached over IPv4"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-w", "x"}, "--warning" + ranges + "'x'"},
        {{"--sensor", "0", "-H", "127.0.0.1", "--critical=20:10"}, "--critical" + ranges + "'20:10'"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-c", "1,5"}, "--critical" + ranges + "'1,5'"},
        // seconds: no sign, no exponent
        {{"--sensor", "0", "-H", "127.0.0.1", "-w", "+10"}, "--warning" + ranges + "'+10'"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-w", "-5:10"}, "--warning" + ranges + "'-5:10'"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-c", "~:-1"}, "--critical" + ranges + "'~:-1'"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-c", "@+1:2"}, "--critical" + ranges + "'@+1:2'"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-c", "1e3"}, "--critical" + ranges + "'1e3'"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-c", ".5"}, "--critical" + ranges + "'.5'"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-c", "5."}, "--critical" + ranges + "'5.'"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-t", "+5"},
         "--timeout: '+5' is not a whole number from 1 to 86400 (seconds)"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-t", "5:sometimes"},
         "--timeout state must be ok, warning, critical or unknown, got '5:sometimes'"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-t", "5:"},
         "--timeout state must be ok, warning, critical or unknown, got '5:'"},
        {{"--sensor", "0", "-H", "127.0.0.1", "-t", ":critical"},
         "--timeout: '' is not a whole number from 1 to 86400 (seconds)"},
        {{"--sensor", "0"}, "-H (--hostname) is required"},
        {{"-H", "127.0.0.1"}, "--sensor is required"},
        {{"--sensor", "0", "--ip"}, "missing value after '--ip'"},
        {{"--sensor", "0", "--ip", "1.2.3.4", "-t"}, "missing value after '-t'"},
        {{"--sensor", "0", "--ip", "1.2.3.4", "--format=json"}, "unknown argument '--format=json' in plugin mode"},
        {{"--sensor", "0", "--ip", "1.2.3.4", "extra"}, "unknown argument 'extra' in plugin mode"},
        {{"--sensor", "0", "--ip", "1.2.3.4", "--extended=1"}, "unexpected value after '--extended'"},
        {{"--sensor", "0", "--ip", "1.2.3.4", "-t", "5", "--timeout=6"}, "--timeout given twice"},
        {{"--sensor", "0", "--ip", "1.2.3.4", "-H", "1.2.3.5"}, "--hostname given twice"},
        {{"--sensor", "0", "--ip", "1.2.3.4", "--timeout=0"},
         "--timeout: '0' is not a whole number from 1 to 86400 (seconds)"},
        {{"--sensor", "0", "--ip", "1.2.3.4", "-t", "abc"},
         "--timeout: 'abc' is not a whole number from 1 to 86400 (seconds)"},
        {{"--sensor", "0", "--ip", "1.2.3.4", "-t", "86401:ok"},
         "--timeout: '86401' is not a whole number from 1 to 86400 (seconds)"},
        {{"--sensor", "007", "--ip", "1.2.3.4"}, "sensor index '007' is not 0 to 6"},
        {{"--sensor", "Light sensor", "--ip", "1.2.3.4"}, "unknown sensor 'Light sensor'" + kinds},
        {{"--sensor=", "--ip", "1.2.3.4"}, "the sensor is empty" + kinds},
        // thresholds of readings: LABEL=RANGE, numbers with a sign
        {{"--sensor", "3", "--ip", "1.2.3.4", "--warningx", "air_temperature"},
         "--warningx needs LABEL=RANGE (air_temperature=-10:35), got 'air_temperature'"},
        {{"--sensor", "3", "--ip", "1.2.3.4", "--criticalx", "=10"},
         "--criticalx needs LABEL=RANGE (air_temperature=-10:35), got '=10'"},
        {{"--sensor", "3", "--ip", "1.2.3.4", "--criticalx", "air_temperature=35:-10"},
         "--criticalx air_temperature: bad range '35:-10' (10, 10:, ~:10, -10:35, @10:20; decimal numbers with an "
         "optional sign)"},
        {{"--sensor", "3", "--ip", "1.2.3.4", "--warningx", "air_temperature=1,5"},
         "--warningx air_temperature: bad range '1,5' (10, 10:, ~:10, -10:35, @10:20; decimal numbers with an "
         "optional sign)"},
        {{"--sensor", "3", "--ip", "1.2.3.4", "--warningx", "height=--1"},
         "--warningx height: bad range '--1' (10, 10:, ~:10, -10:35, @10:20; decimal numbers with an optional "
         "sign)"},
        {{"--sensor", "3", "--ip", "1.2.3.4", "--warningx", "height=1", "--warningx=height=2"},
         "--warningx names height twice"},
        {{"--sensor", "3", "--ip", "1.2.3.4", "--warningx", "time=10"}, "--warningx: the check's time takes -w RANGE"},
        {{"--sensor", "3", "--ip", "1.2.3.4", "--criticalx", "time=10"},
         "--criticalx: the check's time takes -c RANGE"},
        {{"--sensor", "3", "--ip", "1.2.3.4", "--criticalx", "tries=3"}, "--criticalx: tries takes no thresholds"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--plugin"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::string trace;
        // Brackets around each argument keep empty ones and those with blanks recognisable in a
        // failure message.
        for (const auto& a : args) trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        const Result r = run_cli(args);
        EXPECT_EQ(r.status, kPluginUnknown);
        ASSERT_FALSE(r.lines.empty());
        // The whole first line is compared, so performance data after the message would fail here
        // as well. Further lines are left open.
        EXPECT_EQ(r.lines[0], "SENSORTEST UNKNOWN - " + row.text);
    }
}

// -p is decimal digits: leading zeros are the number the status line
// shows; a sign, a hexadecimal form or a blank anywhere is a bad port,
// UNKNOWN before any connection.
TEST(Plugin, PortIsDecimalDigits) {
    st::testing::SimBench bench;
    const std::string port = std::to_string(bench.port);
    // The second text has two zeros in front. It has to reach the same simulator, and the status
    // line must show the port without them.
    for (const std::string& text : {port, "00" + port}) {
        SCOPED_TRACE("'" + text + "'");
        const Result r = run_cli({"--plugin", "--sensor", "2", "-H", "127.0.0.1", "-p", text});
        EXPECT_EQ(r.status, kPluginOk);
        ASSERT_FALSE(r.lines.empty());
        const StatusLine s = parse_status(r.lines[0]);
        EXPECT_EQ(s.state, "OK") << r.lines[0];
        // The blank after the port is part of the prefix, so the number has to end there. What the
        // sensor reports after it does not matter in this test.
        EXPECT_EQ(s.text.rfind("hygro-thermo transmitter 127.0.0.1:" + port + " ", 0), 0u) << r.lines[0];
    }
    // A peer that does nothing with a connection and is there to be counted. Its number is used in
    // every form below, so a parser that read one of them leniently would reach this peer and be
    // noticed.
    FakePeer peer([](PeerConnection&) {});
    const std::string peer_port = peer.port_text();
    // A port has at most four hexadecimal digits, so the "$" form needs 6 characters with its
    // terminator and the "0x" form 7; both arrays have room. Port 9000 would become "$2328" and
    // "0x2328".
    char hex[8];
    std::snprintf(hex, sizeof hex, "$%X", peer.port());
    char c_hex[10];
    std::snprintf(c_hex, sizeof c_hex, "0x%X", peer.port());
    const std::pair<std::string, std::string> refused[] = {
        // as typed, as the status line shows it
        {"+" + peer_port, "+" + peer_port},
        {"  +" + peer_port, "  +" + peer_port},
        {" " + peer_port, " " + peer_port},
        {hex, hex},
        {c_hex, c_hex},
        {peer_port + " ", peer_port + " "},
        {" " + peer_port + " ", " " + peer_port + " "},
        {peer_port + "\t", peer_port + "\u2409"},
        {"\t" + peer_port, "\u2409" + peer_port},
        {peer_port + ".0", peer_port + ".0"},
    };
    for (const auto& [text, shown] : refused) {
        SCOPED_TRACE("'" + text + "'");
        const Result r = run_cli({"--plugin", "--sensor", "2", "-H", "127.0.0.1", "-p", text});
        EXPECT_EQ(r.status, kPluginUnknown);
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines[0], "SENSORTEST UNKNOWN - bad port '" + shown + "' (1 to 65535)");
        // Checked after every row, so the form that led to a connection is the one named in the
        // trace.
        EXPECT_EQ(peer.connections_before_probe(), 0) << "the check connected";
    }
}

// A host name that does not resolve is a configuration mistake too. The
// reserved top-level domain .invalid never resolves; the resolver's own
// words follow the colon, and the time-out leaves room for a resolver that
// is slow to give up.
TEST(Plugin, AHostNameThatIsNotFoundIsUnknown) {
    const Result r = run_cli({"--plugin", "--sensor", "0", "-H", "sensor.nonexistent.invalid", "-t", "60"});
    EXPECT_EQ(r.status, kPluginUnknown);
    ASSERT_FALSE(r.lines.empty());
    // Only the beginning is compared, because the words after the colon differ from one system to
    // another.
    EXPECT_EQ(r.lines[0].rfind("SENSORTEST UNKNOWN - host name 'sensor.nonexistent.invalid' not found: ", 0), 0u)
        << r.lines[0];
    EXPECT_EQ(r.lines[0].find('|'), std::string::npos) << "no check, no performance data";
    // the command line was right: the status line alone, no usage text
    EXPECT_EQ(r.lines.size(), 1u) << st::testing::joined(r.lines);
}

// Plugin mode is chosen by --plugin as an option, wherever it stands, and
// never by the value of another option that looks like it.
TEST(Plugin, TheModeSwitchIsAnOptionNotAValue) {
    // The decision depends on which options take a value. In "-vH" the last letter takes the next
    // argument, and "-t5" already has its value, so --plugin after them is an option. After
    // --title, --sensor, -H or a bare -t it is that option's value. Behind "--" nothing counts as
    // an option any more.
    const struct {
        std::vector<std::string> args;
        bool plugin;
    } rows[] = {
        {{"--plugin", "--sensor", "0", "-H", "1.2.3.4"}, true},
        {{"--sensor", "0", "-H", "1.2.3.4", "--plugin"}, true},
        {{"-vH", "1.2.3.4", "--plugin"}, true},
        {{"-t5", "--plugin"}, true},
        {{"--site", "s.csv", "--html", "r.html", "--title", "--plugin"}, false},
        {{"--site", "s.csv", "--notes=--plugin"}, false},
        {{"--sensor", "--plugin", "--ip", "1.2.3.4"}, false},
        {{"-H", "--plugin"}, false},
        {{"-t", "--plugin"}, false},
        {{"--sensor", "0", "--", "--plugin"}, false},
    };
    for (const auto& row : rows) {
        std::string trace;
        for (const auto& a : row.args) trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        // Only the choice of mode is asked for. No check runs, so the addresses are not contacted
        // and the files named in the rows need not exist.
        EXPECT_EQ(plugin_requested(row.args), row.plugin);
    }
}

// Neither request has checked a sensor, so neither may end with the status that stands for a
// healthy one. The two calls place --plugin before and after the other option, and both have to be
// recognised as plugin mode.
TEST(Plugin, HelpAndVersionEndUnknownAsTheMonitoringPluginsDo) {
    const Result help = run_cli({"--plugin", "--help"});
    EXPECT_EQ(help.status, kPluginUnknown);
    ASSERT_FALSE(help.lines.empty());
    const Result version = run_cli({"--version", "--plugin"});
    EXPECT_EQ(version.status, kPluginUnknown);
    // The version has to be the only output, as the text is compared in full.
    ASSERT_EQ(version.lines.size(), 1u);
    EXPECT_EQ(version.lines[0], std::string("check_sensortest ") + kVersion);
}

// What counts is the last component of the path, and it has to match exactly. A directory of that
// name does not switch the mode, and neither does the name with an extension.
TEST(Plugin, TheProgramNameImpliesPluginMode) {
    EXPECT_TRUE(plugin_program_name("check_sensortest"));
    EXPECT_TRUE(plugin_program_name("/usr/lib/nagios/plugins/check_sensortest"));
    EXPECT_FALSE(plugin_program_name("sensortest-cli"));
    EXPECT_FALSE(plugin_program_name("/usr/bin/sensortest-cli"));
    EXPECT_FALSE(plugin_program_name("check_sensortest.sh"));
    EXPECT_FALSE(plugin_program_name("/opt/check_sensortest/sensortest-cli"));
}

}  // namespace
}  // namespace st::cli
