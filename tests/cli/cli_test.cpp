// The command-line contract of a single check, run in-process.
#include "cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "checks.h"
#include "cli_runner.h"
#include "common/text.h"
#include "engine/site_file.h"
#include "fake_peer.h"
#include "server.h"
#include "version.h"

namespace st::cli {
namespace {

using testing::joined_args;
using testing::Result;
using testing::run_cli;

// Checks the shape a refusal must have: the usage status, an empty stdout and a single prefixed
// line on stderr. The wording is left to the ArgumentForms table below. The job counts 0 and 513
// lie just outside the accepted 1 to 512, and the last case carries an escape sequence that must
// not reach the terminal as it is.
TEST(Cli, UsageErrorsGiveOneLineAndStatus2) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--ip", "127.0.0.1"},
        {"--sensor", "0"},
        {"--sensor", "7", "--ip", "127.0.0.1"},
        {"--sensor", "-1", "--ip", "127.0.0.1"},
        {"--sensor", "Light sensor", "--ip", "127.0.0.1"},
        {"--sensor", "0", "--ip"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--colour"},
        {"--sensor", "0", "--sensor", "1", "--ip", "127.0.0.1"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--format", "xml"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--extended=yes"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--progress=1"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--json", "out.json"},
        {"--sensor", "0", "--ip", "127.0.0.1", "--jobs", "4"},
        {"--site", "site.csv", "--sensor", "0"},
        {"--site", "site.csv", "--format", "json"},
        {"--site", "site.csv", "--jobs", "0"},
        {"--site", "site.csv", "--jobs", "513"},
        {"--site", "site.csv", "--jobs", "many"},
        {"--site", "site.csv", "--traffic"},
        {"--site="},
        {"--sensor", "0", "--ip", "127.0.0.1", "\x1B[2J"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(joined_args(args));
        const Result r = run_cli(args);
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_TRUE(r.out.empty());
        // Stops here on an empty text, because the next check would pass on one: find gives npos,
        // and size() - 1 wraps around to the same value.
        ASSERT_FALSE(r.err.empty());
        // The first line break is also the last character, so there is exactly one line and it is
        // complete.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test that does not search the whole text.
        EXPECT_EQ(r.err.rfind("sensortest-cli: ", 0), 0u) << r.err;
        // Arguments are quoted back in the message, so a raw ESC in one of them would otherwise
        // act on the user's terminal.
        EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err;
    }
}

// Follows the message of an unknown or empty sensor. It starts with a blank because the rows
// append it directly to their own text, and a new sensor kind has to be added here as well as in
// the program.
const std::string kKinds =
    " (an index 0 to 6 or one of: light sensor, precipitation monitor, hygro-thermo transmitter, climate sensor, "
    "visibility sensor, ISpin sensor, Converter test)";

// Every way of writing an option and its value, the device fields with
// blanks and tabs around them, and what is refused, each with its exact
// outcome: the report of a check that ran, or the one line of a usage error.
TEST(Cli, ArgumentForms) {
    // The report's title names the sensor kind, so a row with the incomplete address 1.2.3 shows
    // which kind its text was read as without needing a device. For example, 06 must give the
    // converter's report and 000 the light sensor's.
    const std::string light = "Start light sensor test\nError: Incorrect IP address\nEnd light sensor test\n";
    const std::string converter = "Start converter test\nError: Incorrect IP address\nEnd converter test\n";
    const std::string port_error = "Start converter test\nError: Port error\nEnd converter test\n";
    // Which of the two texts counts depends on the status: a row with kExitFail is a check that
    // ran and fills `out`, a row with kExitUsage was refused before any check and fills `err`.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // for a check that ran
        std::string err;  // for a usage error, without "sensortest-cli: " and " (try --help)\n"
    } rows[] = {
        {{"--sensor=0", "--ip=1.2.3"}, kExitFail, light, ""},
        {{"--sensor", "06", "--ip", "1.2.3"}, kExitFail, converter, ""},
        {{"--sensor=000", "--ip", "1.2.3", "--extended", "--extended"}, kExitFail, light, ""},
        {{"--sensor", " \tlight sensor\t ", "--ip", "1.2.3"}, kExitFail, light, ""},
        {{"--ip", "1.2.3", "--format=text", "--sensor", "Converter test"}, kExitFail, converter, ""},
        // an empty port is the empty entry, not the default port
        {{"--sensor", "6", "--ip", "\t127.0.0.1 ", "--port", ""}, kExitFail, port_error, ""},
        {{"--sensor=6", "--ip=127.0.0.1", "--port="}, kExitFail, port_error, ""},
        {{"--sensor", "6", "--ip", "127.0.0.1", "--port", " \t "}, kExitFail, port_error, ""},
        {{"--sensor", "6", "--ip", "127.0.0.1", "--port", "90\t00"}, kExitFail, port_error, ""},
        {{"--sensor", "6", "--ip", "127.0.\t0.1"}, kExitFail, converter, ""},
        // a single check takes addresses only: a name is not looked up, and
        // is the routine's own failed check, not a usage error
        {{"--sensor", "0", "--ip", "sensor.nonexistent.invalid"}, kExitFail, light, ""},
        {{"--sensor", "0", "--ip", "0x7f.1"}, kExitFail, light, ""},
        // a value may start with a dash
        {{"--sensor", "0", "--ip", "--extended"}, kExitFail, light, ""},
        // ... even that of the plugin mode's switch: the value is no switch
        {{"--sensor", "0", "--ip", "--plugin"}, kExitFail, light, ""},

        {{"--sensor", "0", "--ip"}, kExitUsage, "", "missing value after '--ip'"},
        {{"--sensor", "0", "--ip", "1.2.3", "--format"}, kExitUsage, "", "missing value after '--format'"},
        {{"--sensor", "0", "--ip", "1.2.3", "--colour=red"}, kExitUsage, "", "unknown argument '--colour=red'"},
        {{"--sensor", "0", "--ip", "1.2.3", "-x"}, kExitUsage, "", "unknown argument '-x'"},
        {{"-sensor", "0", "--ip", "1.2.3"}, kExitUsage, "", "unknown argument '-sensor'"},
        {{"--sensor", "0", "--ip", "1.2.3", "0"}, kExitUsage, "", "unknown argument '0'"},
        {{"--sensor", "0", "--ip", "1.2.3", "--", "--extended"}, kExitUsage, "", "unknown argument '--extended'"},
        {{"--sensor", "0", "--ip", "1.2.3", "x\ny\tz"}, kExitUsage, "", "unknown argument 'x\u240Ay\u2409z'"},
        {{"--sensor", "0", "--ip", "1.2.3", "--traffic=yes"}, kExitUsage, "", "unexpected value after '--traffic'"},
        {{"--sensor", "0", "--ip=1.2.3", "--ip", "1.2.3"}, kExitUsage, "", "--ip given twice"},
        {{"--sensor", "0", "--ip", "1.2.3", "--format=xml"}, kExitUsage, "", "unknown format 'xml' (text or json)"},
        {{"--sensor", "0", "--ip", "1.2.3", "--timeout", "5"}, kExitUsage, "", "unknown argument '--timeout'"},
        {{"--sensor", "007", "--ip", "1.2.3"}, kExitUsage, "", "sensor index '007' is not 0 to 6"},
        {{"--sensor", "10", "--ip", "1.2.3"}, kExitUsage, "", "sensor index '10' is not 0 to 6"},
        {{"--sensor", "+1", "--ip", "1.2.3"}, kExitUsage, "", "unknown sensor '+1'" + kKinds},
        {{"--sensor", "light\tsensor", "--ip", "1.2.3"}, kExitUsage, "", "unknown sensor 'light\u2409sensor'" + kKinds},
        {{"--sensor=", "--ip", "1.2.3"}, kExitUsage, "", "the sensor is empty" + kKinds},
        {{"--sensor", " ", "--ip", "1.2.3"}, kExitUsage, "", "the sensor is empty" + kKinds},
        {{"--site=north.csv", "--port="}, kExitUsage, "", "--port cannot be used with --site"},
        {{"--site", "north.csv", "--jobs=0"}, kExitUsage, "", "--jobs: '0' is not a whole number from 1 to 512"},
        {{"--site", "north.csv", "--jobs", "many"},
         kExitUsage,
         "",
         "--jobs: 'many' is not a whole number from 1 to 512"},
        {{"--site", "north.csv", "--jobs", " 4"}, kExitUsage, "", "--jobs: ' 4' is not a whole number from 1 to 512"},
        {{"--site", "north.csv", "--jobs", "$10"}, kExitUsage, "", "--jobs: '$10' is not a whole number from 1 to 512"},
        {{"--sensor", "0", "--ip", "1.2.3", "--html", "r.html"}, kExitUsage, "", "--html needs --site"},
        {{"--sensor", "0", "--ip", "1.2.3", "--technician", "A"}, kExitUsage, "", "--technician needs --site"},
        {{"--sensor", "0", "--ip", "1.2.3", "--work-order", "7"}, kExitUsage, "", "--work-order needs --site"},
        {{"--site", "north.csv", "--location", "roof"},
         kExitUsage,
         "",
         "--location goes into the --html or --pdf report; name one"},
        {{"--site", "north.csv", "--pdf="}, kExitUsage, "", "--pdf needs a name"},
        {{"--sensor", "0", "--ip", "1.2.3", "--prometheus", "s.prom"}, kExitUsage, "", "--prometheus needs --site"},
        {{"--site", "north.csv", "--prometheus="}, kExitUsage, "", "--prometheus needs a name"},
        {{"--site", "north.csv", "--title", "North"},
         kExitUsage,
         "",
         "--title goes into the --html or --pdf report; name one"},
        {{"--site", "north.csv", "--traffic"},
         kExitUsage,
         "",
         "--traffic with --site goes into the --json, --html or --pdf report; name one"},
        {{"--site", "north.csv", "--title", "--plugin"},
         kExitUsage,
         "",
         "--title goes into the --html or --pdf report; name one"},
        {{"--sensor", "0", "--ip", "1.2.3", "--spool", "s.jsonl"}, kExitUsage, "", "--spool needs --site"},
        {{"--site", "north.csv", "--emit", "zabbix"},
         kExitUsage,
         "",
         "unknown engine 'zabbix' for --emit (icinga2 or nagios)"},
        {{"--site", "north.csv", "--emit=nagios", "--json", "r.jsonl"},
         kExitUsage,
         "",
         "--json cannot be used with --emit"},
        {{"--site", "north.csv", "--passive"}, kExitUsage, "", "--passive goes with --emit"},
        {{"--site", "north.csv", "--icinga2-api", "http://icinga:5665", "--icinga2-user", "u"},
         kExitUsage,
         "",
         "--icinga2-api needs an https:// URL"},
        {{"--site", "north.csv", "--icinga2-api", "https://icinga:5665"},
         kExitUsage,
         "",
         "--icinga2-api needs --icinga2-user"},
        {{"--site", "north.csv", "--icinga2-ca", "ca.crt"}, kExitUsage, "", "--icinga2-ca goes with --icinga2-api"},
        {{"--site", "north.csv", "--nagios-command-file", "nagios.cmd"},
         kExitUsage,
         "",
         "results for an engine need --spool FILE (where those not delivered wait)"},
        {{"--site", "north.csv", "--spool", "s.jsonl"},
         kExitUsage,
         "",
         "--spool goes with --icinga2-api or --nagios-command-file"},
        {{"--sensor", "0", "--ip", "1.2.3", "--", "--plugin"}, kExitUsage, "", "unknown argument '--plugin'"},
        {{"--sensor", "0", "--ip", "1.2.3", "--plugin=yes"}, kExitUsage, "", "unexpected value after '--plugin'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(joined_args(row.args));
        const Result r = run_cli(row.args);
        EXPECT_EQ(r.status, row.status);
        // Compared for refused rows too, where the expected text is empty: a usage error must not
        // start a report.
        EXPECT_EQ(r.out, row.out);
        if (row.status == kExitFail) {
            // a check that ran and failed says why
            EXPECT_EQ(r.err.rfind("sensortest-cli: check failed: ", 0), 0u) << r.err;
        } else {
            // The table holds only the part that differs. For a missing --ip value the whole
            // expected line is "sensortest-cli: missing value after '--ip' (try --help)".
            EXPECT_EQ(r.err, row.err.empty() ? "" : "sensortest-cli: " + row.err + " (try --help)\n");
        }
    }
}

// The command line and the site file read a sensor kind alike: the same
// texts are accepted as the same kind, and the others refused in the same
// words.
TEST(Cli, SensorKindIsReadAsTheSiteFileReadsIt) {
    // An empty optional marks a text that must be refused. Leading zeros are accepted, as in 0006,
    // while other number forms such as 0x1 or 1.0 are not, and names must match in case and inner
    // blanks.
    const struct {
        const char* text;
        std::optional<Kind> kind;
    } rows[] = {
        {"0", Kind::LightSensor},
        {"6", Kind::ConverterTest},
        {"06", Kind::ConverterTest},
        {"0006", Kind::ConverterTest},
        {"00", Kind::LightSensor},
        {" 3\t", Kind::ClimateSensor},
        {"ISpin sensor", Kind::ISpinSensor},
        {"7", {}},
        {"60", {}},
        {"0x1", {}},
        {"-1", {}},
        {"1.0", {}},
        {"Light sensor", {}},
        {"light  sensor", {}},
        {"sensor", {}},
        {"\t", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("'") + row.text + "'");
        const SiteFile site = parse_site_file("s.csv", std::string("name,sensor,ip\nmast,") + row.text + ",10.0.0.1\n");
        // Fatal on a mismatch, because the code below reads the first device or the first error
        // and one of them would not be there.
        ASSERT_EQ(site.ok(), row.kind.has_value());
        if (row.kind) {
            EXPECT_EQ(site.devices.at(0).kind, *row.kind);
            // parse_sensor_kind is given the text already trimmed, so " 3\t" arrives as 3, and
            // must come to the same kind as the file did.
            EXPECT_EQ(parse_sensor_kind(without_blanks_around(row.text)), row.kind);
            // An accepted kind has no error message, so the comparison of words below is for
            // refused rows only.
            continue;
        }
        const std::string site_error = error_text(site, site.errors.at(0));
        // Cuts off the nine characters of file name and line number. What remains is about the
        // sensor alone and can be held against the command line's message.
        const std::string words = site_error.substr(std::string("s.csv:2: ").size());
        const Result r = run_cli({"--sensor", row.text, "--ip", "1.2.3"});
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_EQ(r.err, "sensortest-cli: " + words + " (try --help)\n");
    }
}

TEST(Cli, HelpAndVersion) {
    const Result help = run_cli({"--help"});
    EXPECT_EQ(help.status, kExitPass);
    EXPECT_NE(help.out.find("--sensor KIND"), std::string::npos);
    EXPECT_NE(help.out.find("--site FILE"), std::string::npos);
    EXPECT_NE(help.out.find("\"hygro-thermo transmitter\""), std::string::npos);
    const Result version = run_cli({"--version"});
    EXPECT_EQ(version.status, kExitPass);
    EXPECT_EQ(version.out, std::string("sensortest-cli ") + kVersion + "\n");
    // The line above follows kVersion wherever it goes; this one pins the number, so raising the
    // version means changing it here too.
    EXPECT_EQ(version.out, "sensortest-cli 1.0.1\n");
}

TEST(Cli, BadIpIsTheRoutinesOwnReport) {
    for (const char* sensor : {"0", "light sensor"}) {
        const Result r = run_cli({"--sensor", sensor, "--ip", "1.2.3"});
        EXPECT_EQ(r.status, kExitFail);
        EXPECT_EQ(r.out, "Start light sensor test\nError: Incorrect IP address\nEnd light sensor test\n");
        // A failed check gets no hint about --help, unlike a usage error: the arguments were
        // understood and the check itself failed.
        EXPECT_EQ(r.err, "sensortest-cli: check failed: Incorrect IP address\n");
    }
    // Port 0 is well formed as a number but is refused as a port, and again as a failed check, not
    // as a usage error.
    const Result port = run_cli({"--sensor", "Converter test", "--ip", "127.0.0.1", "--port=0"});
    EXPECT_EQ(port.status, kExitFail);
    EXPECT_EQ(port.out, "Start converter test\nError: Port error\nEnd converter test\n");
}

// --port is read as the window's port entry reads its text, blanks
// included: a leading blank and a hexadecimal port are the port, a blank or
// tab after it is a port error, and then nothing connects.
TEST(Cli, PortTextIsTakenAsTyped) {
    const std::string port_error =
        "Start hygro-thermo transmitter test\nError: Port error\nEnd hygro-thermo transmitter test\n";
    // The port is known only once the peer listens, so each row holds a function that writes it in
    // its own form. `connects` tells whether that form is accepted. A tab in front is refused
    // although a blank in front is not.
    const struct {
        std::string (*text)(uint16_t port);
        bool connects;
    } rows[] = {
        {[](uint16_t p) { return std::to_string(p); }, true},
        {[](uint16_t p) { return " " + std::to_string(p); }, true},
        {[](uint16_t p) { return "  +" + std::to_string(p); }, true},
        {[](uint16_t p) {
             // Port 9000 becomes $2328. The longest form is the sign, four digits and the closing
             // zero, six characters in a buffer of eight.
             char hex[8];
             std::snprintf(hex, sizeof hex, "$%X", p);
             return std::string(hex);
         },
         true},
        {[](uint16_t p) { return std::to_string(p) + " "; }, false},
        {[](uint16_t p) { return " " + std::to_string(p) + " "; }, false},
        {[](uint16_t p) { return std::to_string(p) + "\t"; }, false},
        {[](uint16_t p) { return "\t" + std::to_string(p); }, false},
        {[](uint16_t p) { return std::to_string(p) + "\n"; }, false},
    };
    for (const auto& row : rows) {
        // the device hangs up at once: the check fails fast, but only after it connected
        st::testing::FakePeer peer([](st::testing::PeerConnection&) {});
        // Each row has a fresh peer with its own port, so connections of an earlier row cannot be
        // counted.
        const std::string port = row.text(peer.port());
        SCOPED_TRACE("'" + port + "'");
        const Result r = run_cli({"--sensor", "2", "--ip", "127.0.0.1", "--port", port});
        // Both sorts of row fail, so the status cannot tell them apart; the report and the peer's
        // connections do.
        EXPECT_EQ(r.status, kExitFail);
        if (row.connects) {
            EXPECT_NE(r.out, port_error);
            // A report other than the port error does not yet prove that the port was read
            // correctly; the connection arriving at this peer does.
            EXPECT_TRUE(peer.wait_finished(1)) << "the check never connected";
            continue;
        }
        EXPECT_EQ(r.out, port_error);
        EXPECT_EQ(r.err, "sensortest-cli: check failed: Port error\n");
        // The port text has to be refused before a socket is opened to the device.
        EXPECT_EQ(peer.connections_before_probe(), 0) << "the check connected";
    }
}

TEST(Cli, DefaultPortFollowsTheSensorKindAndTrafficGoesToStderr) {
    // Nothing listens on the loopback address 127.0.0.2 in the tests, so
    // the connection attempts show up in the trace and fail fast.
    const Result ispin = run_cli({"--sensor", "ISpin sensor", "--ip", "127.0.0.2", "--traffic"});
    // No --port is given, so the address in the trace shows the default for the kind: 10502 for
    // the ISpin sensor here and 9000 for the hygro-thermo transmitter below.
    EXPECT_EQ(ispin.status, kExitFail);
    EXPECT_NE(ispin.err.find("127.0.0.2:10502"), std::string::npos) << ispin.err;
    EXPECT_EQ(ispin.out.rfind("Start ISpin sensor test\n", 0), 0u) << ispin.out;

    const Result hygro = run_cli({"--sensor", "2", "--ip", "127.0.0.2", "--traffic"});
    EXPECT_NE(hygro.err.find("127.0.0.2:9000"), std::string::npos) << hygro.err;

    // without --traffic only the reason of the failure
    const Result quiet = run_cli({"--sensor", "2", "--ip", "127.0.0.2", "--port", "9001"});
    // The comparison is of the whole text, so a single stray trace line would fail it. The port
    // given on the command line also takes the place of the default.
    EXPECT_EQ(quiet.err, "sensortest-cli: check failed: connection refused by 127.0.0.2:9001\n");
}

TEST(Cli, TrafficShowsBytesAsHexAndText) {
    st::testing::FakePeer peer([](st::testing::PeerConnection& p) {
        // Takes in the request for 100 ms and then sends a short answer. The outcome of the check
        // is not asserted, because only the trace of what was sent matters.
        p.read_for(100);
        p.write("0000;\r");
    });
    const Result r = run_cli({"--sensor", "1", "--ip", "127.0.0.1", "--port", peer.port_text(), "--traffic"});
    EXPECT_NE(r.err.find("write 127.0.0.1:" + peer.port_text()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("hex:  30 30 54 52"), std::string::npos) << r.err;  // "00TR..."
    // The carriage return at the end of the request is shown as the symbol U+240D, so it is
    // visible and cannot move the cursor.
    EXPECT_NE(r.err.find("text: 00TR00004\u240D"), std::string::npos) << r.err;
}

// The tool's main job, headless: every sensor kind against the simulator.
TEST(Cli, EverySensorKindPassesAgainstTheSimulator) {
    // Port 0 lets the system pick a free port, which listen returns; the simulator serves all the
    // kinds below on that one port.
    sim::Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    const struct {
        const char* sensor;
        const char* last_line;
    } cases[] = {
        {"light sensor", "End light sensor test"},
        {"precipitation monitor", "End precipitation monitor test"},
        {"hygro-thermo transmitter", "End hygro-thermo transmitter test"},
        {"climate sensor", "End climate sensor test"},
        {"visibility sensor", "End visibility sensor test"},
        {"ISpin sensor", "End ISpin sensor test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sensor);
        const Result r = run_cli({"--sensor", c.sensor, "--ip", "127.0.0.1", "--port", std::to_string(port)});
        EXPECT_EQ(r.status, kExitPass) << r.out << r.err;
        // The line breaks on both sides make sure that this is a whole line of the report and not
        // part of a longer one.
        EXPECT_NE(r.out.find(std::string("\n") + c.last_line + "\n"), std::string::npos) << r.out;
    }
    // the converter's page comes from the simulator's port here, not port 80
    const Result r = run_cli({"--sensor", "6", "--ip", "127.0.0.1", "--extended"}, {}, testing::quick_seams(port));
    EXPECT_EQ(r.status, kExitPass) << r.out << r.err;
    // Only the beginning is compared, up to the heading of the extended part. The line with a
    // single blank is a report entry of its own and must be kept.
    EXPECT_EQ(r.out.rfind("Start converter test\nConverter detected\nEnd converter test\n \nDetailed information\n", 0),
              0u)
        << r.out;
    server.stop();
}

}  // namespace
}  // namespace st::cli
