// Monitoring-plugin mode against the simulator: the status line, the states,
// the performance data, the time-out and the usage errors.
#include "plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "checks.h"
#include "cli.h"
#include "common/routine_frame.h"
#include "fake_peer.h"
#include "test_support.h"
#include "version.h"

namespace st::cli {
namespace {

struct Result {
    int status;
    std::vector<std::string> lines;  // stdout
    std::string err;
    long long ms;
};

// Through the command line's entry point, as the program runs it.
Result run_cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const auto start = std::chrono::steady_clock::now();
    const int status = run(args, out, err);
    Result r{status, {}, err.str(), st::testing::ms_since(start)};
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
}

std::vector<std::string> plugin_args(const std::string& sensor, uint16_t port, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--plugin", "--sensor",          sensor, "--ip", "127.0.0.1",
                                     "--port",   std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// "SENSORTEST <STATE> - <rest> | time=<s>s;;;0 tries=<n>;;;0"
struct StatusLine {
    std::string state, text;
    double seconds = -1;
    int tries = -1;
};
StatusLine parse_status(const std::string& line) {
    static const std::regex kLine(
        R"(^SENSORTEST (OK|WARNING|CRITICAL|UNKNOWN) - ([^|]*) \| time=([0-9]+\.[0-9]{3})s;;;0 tries=([0-9]+);;;0$)");
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) return {};
    return {m[1], m[2], std::stod(m[3]), std::stoi(m[4])};
}

TEST(Plugin, StateAndReasonFollowTheReport) {
    struct Row {
        const char* kind;
        const char* scenario;
        const char* sensor;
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
    st::testing::SimBench bench;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + "=" + row.scenario);
        bench.server.set_scenario(row.kind, row.scenario);
        bench.server.reset_stats();
        const Result r = run_cli(plugin_args(row.sensor, bench.port));
        EXPECT_EQ(r.status, row.status);
        ASSERT_GE(r.lines.size(), 3u) << st::testing::joined(r.lines);
        const StatusLine s = parse_status(r.lines[0]);
        EXPECT_EQ(s.state, row.state) << r.lines[0];
        const int index = row.sensor[1] == '\0' ? row.sensor[0] - '0' : selector_index(row.sensor);
        const std::string entry = routine_info(index)->selector_entry;
        EXPECT_EQ(s.text, entry + " 127.0.0.1:" + std::to_string(bench.port) + " " + row.reason);
        // each try opens its own connection: the simulator saw every one
        EXPECT_EQ(s.tries, bench.server.connections(row.kind));
        // long output: the report, start to end line
        EXPECT_EQ(r.lines[1].rfind("Start ", 0), 0u) << r.lines[1];
        EXPECT_EQ(r.lines.back().rfind("End ", 0), 0u) << r.lines.back();
    }
}

TEST(Plugin, NoAnswerIsCriticalWithEveryTryCounted) {
    const uint16_t refused = st::testing::refused_port();
    const Result r = run_cli(plugin_args("light sensor", refused));
    EXPECT_EQ(r.status, kPluginCritical);
    ASSERT_FALSE(r.lines.empty());
    const StatusLine s = parse_status(r.lines[0]);
    EXPECT_EQ(s.state, "CRITICAL") << r.lines[0];
    // the reason is the cause a technician acts on
    EXPECT_EQ(s.text, "light sensor 127.0.0.1:" + std::to_string(refused) +
                          " connection refused by 127.0.0.1:" + std::to_string(refused));
    EXPECT_GT(s.tries, 1) << "refused connects are tries too";
}

TEST(Plugin, TimeoutCancelsTheTestAndEndsUnknownWithTheReportSoFar) {
    st::testing::SimBench bench;
    bench.server.set_scenario("light", "silence");  // accepts, never answers: 10 s per read
    const Result r = run_cli(plugin_args("light sensor", bench.port, {"--timeout", "1"}));
    EXPECT_EQ(r.status, kPluginUnknown);
    ASSERT_GE(r.lines.size(), 4u) << st::testing::joined(r.lines);
    const StatusLine s = parse_status(r.lines[0]);
    EXPECT_EQ(s.state, "UNKNOWN") << r.lines[0];
    EXPECT_EQ(s.text, "light sensor 127.0.0.1:" + std::to_string(bench.port) + " check timed out after 1 s");
    EXPECT_GE(s.seconds, 1.0);
    EXPECT_EQ(r.lines[1], "Start light sensor test");
    EXPECT_EQ(r.lines[r.lines.size() - 2], "Test cancelled");
    EXPECT_EQ(r.lines.back(), "End light sensor test");
    EXPECT_GE(r.ms, 1000);
    EXPECT_LT(r.ms, 3000) << "the cancellation ends every wait within milliseconds";
}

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
        EXPECT_LT(r.ms, 500);
    }
}

// Options and values written every way, and the usage errors in their
// exact words: the status line is all a monitoring system shows.
TEST(Plugin, ArgumentForms) {
    const std::string kinds =
        " (an index 0 to 6 or one of: light sensor, precipitation monitor, hygro-thermo transmitter, climate sensor, "
        "visibility sensor, ISpin sensor, Converter test)";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string text;  // the status line between "SENSORTEST <STATE> - " and " | " (or its end)
    } rows[] = {
        {{"--sensor=0", "--ip=1.2.3", "--timeout=5"}, kPluginCritical, "light sensor 1.2.3:9000 Incorrect IP address"},
        {{"--sensor", "06", "--ip", "1.2.3", "-t5"}, kPluginCritical, "Converter test 1.2.3:9000 Incorrect IP address"},
        {{"-t=5", "--sensor", "\tISpin sensor ", "--ip", " 1.2.3"},
         kPluginCritical,
         "ISpin sensor 1.2.3:10502 Incorrect IP address"},
        {{"--sensor", "6", "--ip", "127.0.0.1", "--port", ""}, kPluginCritical, "Converter test 127.0.0.1: Port error"},
        {{"--sensor=6", "--ip=127.0.0.1", "--port= "}, kPluginCritical, "Converter test 127.0.0.1: Port error"},

        {{"--sensor", "0", "--ip"}, kPluginUnknown, "missing value after '--ip'"},
        {{"--sensor", "0", "--ip", "1.2.3", "-t"}, kPluginUnknown, "missing value after '-t'"},
        {{"--sensor", "0", "--ip", "1.2.3", "--format=json"},
         kPluginUnknown,
         "unknown argument '--format=json' in plugin mode"},
        {{"--sensor", "0", "--ip", "1.2.3", "extra"}, kPluginUnknown, "unknown argument 'extra' in plugin mode"},
        {{"--sensor", "0", "--ip", "1.2.3", "--extended=1"}, kPluginUnknown, "unexpected value after '--extended'"},
        {{"--sensor", "0", "--ip", "1.2.3", "-t", "5", "--timeout=6"}, kPluginUnknown, "--timeout given twice"},
        {{"--sensor", "0", "--ip", "1.2.3", "--timeout=0"},
         kPluginUnknown,
         "--timeout needs whole seconds from 1 to 86400, got '0'"},
        {{"--sensor", "007", "--ip", "1.2.3"}, kPluginUnknown, "sensor index '007' is not 0 to 6"},
        {{"--sensor", "Light sensor", "--ip", "1.2.3"}, kPluginUnknown, "unknown sensor 'Light sensor'" + kinds},
        {{"--sensor=", "--ip", "1.2.3"}, kPluginUnknown, "the sensor is empty" + kinds},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--plugin"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::string trace;
        for (const auto& a : args) trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        const Result r = run_cli(args);
        EXPECT_EQ(r.status, row.status);
        ASSERT_FALSE(r.lines.empty());
        if (row.status == kPluginUnknown) {
            EXPECT_EQ(r.lines[0], "SENSORTEST UNKNOWN - " + row.text);
        } else {
            EXPECT_EQ(parse_status(r.lines[0]).text, row.text) << r.lines[0];
        }
    }
}

TEST(Plugin, HelpAndVersionEndUnknownAsTheMonitoringPluginsDo) {
    const Result help = run_cli({"--plugin", "--help"});
    EXPECT_EQ(help.status, kPluginUnknown);
    ASSERT_FALSE(help.lines.empty());
    const Result version = run_cli({"--version", "--plugin"});
    EXPECT_EQ(version.status, kPluginUnknown);
    ASSERT_EQ(version.lines.size(), 1u);
    EXPECT_EQ(version.lines[0], std::string("check_sensortest ") + kVersion);
}

TEST(Plugin, TheProgramNameImpliesPluginMode) {
    EXPECT_TRUE(plugin_program_name("check_sensortest"));
    EXPECT_TRUE(plugin_program_name("/usr/lib/nagios/plugins/check_sensortest"));
    EXPECT_FALSE(plugin_program_name("sensortest-cli"));
    EXPECT_FALSE(plugin_program_name("/usr/bin/sensortest-cli"));
    EXPECT_FALSE(plugin_program_name("check_sensortest.sh"));
    EXPECT_FALSE(plugin_program_name("/opt/check_sensortest/sensortest-cli"));
}

TEST(Plugin, ABarFromTheInputCannotStartPerformanceData) {
    const Result r = run_cli({"--plugin", "--sensor", "6", "--ip", "10.0.0.1|x=1"});
    EXPECT_EQ(r.status, kPluginCritical);
    ASSERT_FALSE(r.lines.empty());
    const StatusLine s = parse_status(r.lines[0]);
    EXPECT_EQ(s.text, "Converter test 10.0.0.1\u00A6x=1:9000 Incorrect IP address") << r.lines[0];
    EXPECT_EQ(s.tries, 0) << "no request for an invalid address";
}

}  // namespace
}  // namespace st::cli
