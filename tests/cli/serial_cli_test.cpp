// A single check on a serial port from the command line: --serial and its
// settings, what cannot go with them, and a check against the simulator's
// device on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "cli.h"
#include "cli_runner.h"
#include "pty_player.h"
#include "server.h"

namespace st::cli {
namespace {

using testing::joined_args;
using testing::Result;
using testing::run_cli;

// Each row is a command line that must end with the usage status, nothing on standard output and
// one line on standard error. The device paths need not exist, because the expected messages are
// about the arguments and not about opening a port.
TEST(SerialCli, SettingsThatCannotBeUsedAreOneUsageLine) {
    struct Row {
        std::vector<std::string> args;
        // A fragment of the expected line, not all of it: the row for 9601 stops after "300, 600,"
        // and so leaves the rest of the list of rates open.
        const char* message;
    };
    const Row rows[] = {
        {{"--sensor", "0", "--serial", "/dev/ttyUSB0", "--ip", "10.0.0.1"}, "--ip cannot be used with --serial"},
        {{"--sensor", "0", "--serial", "/dev/ttyUSB0", "--port", "9000"}, "--port cannot be used with --serial"},
        {{"--sensor", "0", "--ip", "10.0.0.1", "--baud", "19200"}, "--baud is a setting of --serial; name the port"},
        {{"--sensor", "0", "--ip", "10.0.0.1", "--parity", "even"}, "--parity is a setting of --serial"},
        {{"--sensor", "6", "--serial", "/dev/ttyUSB0"},
         "the converter check fetches a web page over TCP; it cannot use a serial port"},
        {{"--sensor", "0", "--serial", "/dev/ttyUSB0", "--baud", "9601"}, "baud rate 9601 is not one of 300, 600,"},
        {{"--sensor", "0", "--serial", "/dev/ttyUSB0", "--baud", "fast"}, "--baud: 'fast' is not a whole number"},
        {{"--sensor", "0", "--serial", "/dev/ttyUSB0", "--parity", "mark"},
         "--parity: 'mark' is not none, even or odd"},
        {{"--sensor", "0", "--serial", "/dev/ttyUSB0", "--data-bits", "6"}, "data bits must be 7 or 8"},
        {{"--sensor", "0", "--serial", "/dev/ttyUSB0", "--stop-bits", "3"}, "stop bits must be 1 or 2"},
        {{"--sensor", "0", "--serial", ""}, "no serial port named"},
        {{"--site", "site.csv", "--serial", "/dev/ttyUSB0"}, "--serial cannot be used with --site"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(joined_args(row.args));
        const Result r = run_cli(row.args);
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_TRUE(r.out.empty());
        // The first line break must also be the last character, so a second line fails here. Empty
        // text would pass, as npos equals size() - 1 when the size is 0; the search for the
        // message below catches that case.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
}

TEST(SerialCli, AChecksJsonNamesThePortAndItsSettings) {
    // The simulated device's line has to agree with the --baud and --parity arguments below. Data
    // bits and stop bits are left at their defaults on both sides.
    SerialLine device_line;
    device_line.baud = 19200;
    device_line.parity = SerialLine::Parity::Even;
    sim::PtyPlayer device(*sim::find_kind("precipitation"), "healthy", device_line);
    device.start();
    const Result r = run_cli(
        {"--sensor", "1", "--serial", device.path(), "--baud", "19200", "--parity", "even", "--format", "json"});
    // Stops here on failure, since the fields read below mean nothing without a passed check's
    // JSON.
    ASSERT_EQ(r.status, kExitPass) << r.err;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(o["verdict"].toString(), "pass");
    // A serial check reuses the network fields: "ip" holds the device path and "port" the line
    // settings, here 19200 baud, 8 data bits, even parity (E) and 1 stop bit.
    EXPECT_EQ(o["ip"].toString().toStdString(), device.path());
    EXPECT_EQ(o["port"].toString(), "19200 8E1");
    EXPECT_EQ(o["serial"].toObject()["parity"].toString(), "even");
}

TEST(SerialCli, APortThatIsNotThereSaysSoOnStderr) {
    const Result r = run_cli({"--sensor", "2", "--serial", "/dev/serial/by-id/usb-not-plugged-in"});
    // The arguments are valid, so a port that cannot be opened counts as a failed check and not as
    // a usage error; the report on standard output has already begun with its start line.
    EXPECT_EQ(r.status, kExitFail);
    EXPECT_NE(r.out.find("Start hygro-thermo transmitter test"), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
              "sensortest-cli: check failed: cannot open /dev/serial/by-id/usb-not-plugged-in: no such port "
              "(adapter not plugged in?)\n");
}

// Both spellings, the "serial:" prefix on -H and the --serial option, run in turn against the same
// simulated device and must give the same status line.
TEST(SerialCli, PluginModeChecksAPortNamedEitherWay) {
    sim::PtyPlayer device(*sim::find_kind("hygro_thermo"), "healthy", SerialLine{});
    device.start();
    // No settings are passed, so 9600 8N1 comes from the defaults. Only this beginning is
    // compared; whatever follows the last space is free.
    const std::string status = "SENSORTEST OK - hygro-thermo transmitter " + device.path() + " at 9600 8N1 ";
    for (const auto& args : {std::vector<std::string>{"--plugin", "--sensor", "2", "-H", "serial:" + device.path()},
                             std::vector<std::string>{"--plugin", "--sensor", "2", "--serial", device.path()}}) {
        SCOPED_TRACE(joined_args(args));
        const Result r = run_cli(args);
        EXPECT_EQ(r.status, 0) << r.out;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(r.out.rfind(status, 0), 0u) << r.out;
    }
}

// In plugin mode a refusal is reported on standard output with the UNKNOWN status, where the plain
// command line uses standard error and kExitUsage.
TEST(SerialCli, PluginModeRefusesWhatAPortCannotTake) {
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    // Settings can also follow the path after "@": in 9600-9N1 the 9 after the dash is the data
    // bits, which is outside the allowed 7 or 8.
    const Row rows[] = {
        {{"--plugin", "--sensor", "6", "-H", "serial:/dev/ttyUSB0"},
         "the converter check fetches a web page over TCP; it cannot use a serial port"},
        {{"--plugin", "--sensor", "0", "--serial", "/dev/ttyUSB0", "-p", "9000"}, "a serial port takes no --port"},
        {{"--plugin", "--sensor", "0", "--serial", "/dev/ttyUSB0", "-H", "10.0.0.1"},
         "-H (--hostname) cannot be used with --serial"},
        {{"--plugin", "--sensor", "0", "-H", "serial:/dev/ttyUSB0@9600-9N1"}, "data bits must be 7 or 8"},
        {{"--plugin", "--sensor", "0", "-H", "10.0.0.1", "--baud", "19200"}, "--baud is a setting of --serial"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(joined_args(row.args));
        const Result r = run_cli(row.args);
        // Monitoring plugins report UNKNOWN as exit status 3.
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out.rfind(std::string("SENSORTEST UNKNOWN - ") + row.message, 0), 0u) << r.out;
    }
}

}  // namespace
}  // namespace st::cli
