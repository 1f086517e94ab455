// The six sensor checks on a serial port: the simulator's devices on
// pseudo-terminals, paced at the line's speed, against the same devices
// over TCP; and what a technician meets at the bench: a port without
// rights, a port in use, an adapter pulled mid-check, a wrong baud rate,
// and Stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "checks.h"
#include "common/serial_transport.h"
#include "engine/check_record.h"
#include "engine/reports.h"
#include "pty_player.h"
#include "server.h"

namespace st {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct SensorKind {
    Kind kind;
    const char* sim_name;
};
constexpr SensorKind kSensorKinds[] = {
    {Kind::LightSensor, "light"},
    {Kind::PrecipitationMonitor, "precipitation"},
    {Kind::HygroThermoTransmitter, "hygro_thermo"},
    {Kind::ClimateSensor, "climate"},
    {Kind::VisibilitySensor, "visibility"},
    {Kind::ISpinSensor, "ispin"},
};

// Leaves the device path empty and the other settings at their defaults, 8N1. A player takes the
// line as it is; the tool's side needs the path filled in first.
SerialLine line_at(int baud) {
    SerialLine line;
    line.baud = baud;
    return line;
}

// Failed tries follow each other at once: the causes are what counts here.
CheckHooks without_pauses() {
    CheckHooks hooks;
    hooks.prepare = [](TestContext& ctx) { ctx.pause_hook = [](int32_t) {}; };
    return hooks;
}

// The line travels as text: endpoint_text() writes port and settings into the ip field and the
// check reads them back from there. The port field stays empty. By default the pauses between
// tries are skipped.
CheckRecord check_on(Kind kind, const SerialLine& line, const CheckHooks& hooks = without_pauses()) {
    CheckRequest request;
    request.kind = kind;
    request.ip_text = line.endpoint_text();
    return run_one(request, hooks);
}

// A simulated device on a pseudo-terminal that tells when a request came.
struct PlayedDevice {
    // The log callback is set before start(), so that no request can arrive unnoticed.
    PlayedDevice(const char* kind, const char* scenario, const SerialLine& line)
        : player(*sim::find_kind(kind), scenario, line) {
        // Runs while the test thread may be asking heard_any(), so heard is changed under the
        // mutex. Log texts without "bytes in" are ignored.
        player.set_log([this](const std::string& text) {
            if (text.find("bytes in") == std::string::npos) return;
            const std::lock_guard lock(mutex);
            // A promise takes its value once and throws on a second set_value, so only the first
            // request sets it.
            if (!heard) request_came.set_value();
            heard = true;
        });
        player.start();
    }
    // The baud rate is the tool's own and may differ from the player's, which is how a wrong speed
    // is staged.
    SerialLine tool_line(int baud) const {
        SerialLine line = line_at(baud);
        line.device = player.path();
        return line;
    }
    bool heard_any() {
        const std::lock_guard lock(mutex);
        return heard;
    }
    bool wait_for_request() {
        // get_future() may be called once per promise, so call this at most once per device. The
        // ten-second limit turns a request that never comes into a failed test instead of a hang.
        return request_came.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    std::mutex mutex;
    bool heard = false;
    std::promise<void> request_came;
    // last: destroyed first, so its thread has ended before what its log
    // callback touches goes
    sim::PtyPlayer player;
};

TEST(SerialChecks, EachSensorPassesWithTheReportLinesOfTcp) {
    sim::Server server;
    // Port 0 lets the system pick a free port, which listen() returns.
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    server.start();
    for (const SensorKind& k : kSensorKinds) {
        CheckRequest tcp;
        tcp.kind = k.kind;
        tcp.ip_text = "127.0.0.1";
        tcp.port_text = port;
        // One run over TCP is the yardstick for both baud rates; if it does not pass there is
        // nothing to compare with, hence the ASSERT.
        const CheckRecord over_tcp = run_one(tcp);
        ASSERT_EQ(over_tcp.verdict, Verdict::Pass) << k.sim_name << ": " << over_tcp.reason;
        for (const int baud : {9600, 115200}) {
            SCOPED_TRACE(std::string(k.sim_name) + " at " + std::to_string(baud));
            sim::PtyPlayer device(*sim::find_kind(k.sim_name), "healthy", line_at(baud));
            device.start();
            // The player's line needs no path; the tool's line gets the path of the terminal the
            // player opened.
            SerialLine line = line_at(baud);
            line.device = device.path();
            const CheckRecord on_serial = check_on(k.kind, line);
            EXPECT_EQ(on_serial.verdict, Verdict::Pass) << on_serial.reason;
            // The report lines must not depend on the transport; where the two records differ is
            // the endpoint, checked below.
            EXPECT_EQ(on_serial.entries, over_tcp.entries);
            EXPECT_EQ(on_serial.serial_number, over_tcp.serial_number);
            EXPECT_EQ(on_serial.readings.size(), over_tcp.readings.size());
            // the record names the port and its settings instead of address:port
            ASSERT_TRUE(on_serial.serial.has_value());
            EXPECT_EQ(endpoint_text(on_serial), device.path() + " at " + std::to_string(baud) + " 8N1");
            EXPECT_EQ(on_serial.ip_text, device.path());
            EXPECT_EQ(on_serial.port_text, std::to_string(baud) + " 8N1");
        }
    }
    server.stop();
}

TEST(SerialChecks, RecordsAndReportsNameThePortAndItsSettings) {
    PlayedDevice device("hygro_thermo", "healthy", line_at(19200));
    CheckHooks hooks = without_pauses();
    CheckRequest request;
    request.kind = Kind::HygroThermoTransmitter;
    request.ip_text = device.tool_line(19200).endpoint_text();
    // Without this the record's traffic, read further down, is not asked for.
    request.record_traffic = true;
    const CheckRecord r = run_one(request, hooks);
    ASSERT_EQ(r.verdict, Verdict::Pass) << r.reason;

    const QJsonObject json = to_json(r);
    EXPECT_EQ(json["ip"].toString().toStdString(), device.player.path());
    EXPECT_EQ(json["port"].toString().toStdString(), "19200 8N1");
    const QJsonObject serial = json["serial"].toObject();
    EXPECT_EQ(serial["device"].toString().toStdString(), device.player.path());
    EXPECT_EQ(serial["baud"].toInt(), 19200);
    EXPECT_EQ(serial["data_bits"].toInt(), 8);
    EXPECT_EQ(serial["parity"].toString(), "none");
    EXPECT_EQ(serial["stop_bits"].toInt(), 1);
    ASSERT_FALSE(r.traffic.empty());
    EXPECT_EQ(r.traffic.front().endpoint, device.player.path() + " at 19200 8N1");

    std::string error;
    const auto back = record_from_json(json, error);
    ASSERT_TRUE(back.has_value()) << error;
    // The way through JSON and back must keep device, baud rate, data bits, parity and stop bits
    // alike.
    EXPECT_EQ(back->serial, r.serial);

    DeviceResult result;
    result.device.name = "bench";
    result.device.ip = request.ip_text;
    result.record = r;
    const std::string report = text_report(result);
    EXPECT_NE(report.find("Serial port: " + device.player.path() + " at 19200 8N1\n"), std::string::npos) << report;
    // The serial port line stands in place of the address line, not beside it.
    EXPECT_EQ(report.find("Address:"), std::string::npos) << report;
}

// The timing rows on a slow line: a Modbus RTU request goes after 3.5
// character times of silence, and the answer time grows with the line time
// of the bytes that came.
TEST(SerialChecks, ASlowLineKeepsTheRtuGapAndGivesTheAnswerItsLineTime) {
    PlayedDevice transmitter("hygro_thermo", "healthy", line_at(300));
    CheckRequest request;
    request.kind = Kind::HygroThermoTransmitter;
    request.ip_text = transmitter.tool_line(300).endpoint_text();
    request.record_traffic = true;
    const CheckRecord r = run_one(request, without_pauses());
    ASSERT_EQ(r.verdict, Verdict::Pass) << r.reason;
    ASSERT_GE(r.traffic.size(), 2u);
    // The gap is measured between the first two events, opening the port and sending the first
    // request, so their kinds must be settled before the times mean anything.
    ASSERT_EQ(r.traffic[0].kind, TrafficEvent::Kind::Connect);
    ASSERT_EQ(r.traffic[1].kind, TrafficEvent::Kind::Write);
    // 3.5 characters of 10 bits at 300 baud: 116.7 ms
    EXPECT_GE(r.traffic[1].offset_ms - r.traffic[0].offset_ms, 117);

    // the visibility sensor's answers (hundreds of bytes) take seconds at
    // 600 baud, longer than its two-second answer window over TCP
    sim::Server server;
    const std::string port = std::to_string(server.listen("127.0.0.1", 0));
    server.start();
    CheckRequest tcp;
    tcp.kind = Kind::VisibilitySensor;
    tcp.ip_text = "127.0.0.1";
    tcp.port_text = port;
    const CheckRecord over_tcp = run_one(tcp);
    server.stop();
    // At 600 baud and 10 bits a character the line carries 60 characters a second. An answer of
    // 300 bytes takes 5 s, while a fixed two-second window would see just 120 of them.
    PlayedDevice visibility("visibility", "healthy", line_at(600));
    const CheckRecord slow = check_on(Kind::VisibilitySensor, visibility.tool_line(600));
    EXPECT_EQ(slow.verdict, Verdict::Pass) << slow.reason;
    // Equal report lines show that the slow answers were read to their end and not cut off.
    EXPECT_EQ(slow.entries, over_tcp.entries);
}

// Fails the way open() does for a user without rights: -1 with the cause in errno, which the check
// turns into its message.
int refuse_as_without_rights(const char*, int) {
    errno = EACCES;
    return -1;
}

TEST(SerialFaults, APortWithoutRightsSaysWhichGroupToJoin) {
    PlayedDevice device("light", "healthy", line_at(9600));
    // the suite may run as root, to whom every device node is open
    SerialTransport::set_open_device(refuse_as_without_rights);
    const CheckRecord r = check_on(Kind::LightSensor, device.tool_line(9600));
    // The replacement is static and would outlast this test, refusing the ports of the tests after
    // it, so it goes before the record is judged.
    SerialTransport::set_open_device(nullptr);
    EXPECT_EQ(r.verdict, Verdict::Fail);
    EXPECT_EQ(r.reason,
              "cannot open " + device.player.path() + ": permission denied — add the user to the group dialout");
    // The failure comes at opening, so not one byte may have reached the device.
    EXPECT_FALSE(device.heard_any());
}

TEST(SerialFaults, APortInUseNamesItsHolder) {
    PlayedDevice device("light", "healthy", line_at(9600));
    // Opened in this same process, so the message must give our own process number and the words
    // "this program". The name serial_tests in it is the running test program's, and renaming that
    // program changes the expected text.
    SerialTransport holder(device.tool_line(9600));
    ASSERT_TRUE(holder.open(1000).ok());
    const CheckRecord r = check_on(Kind::LightSensor, device.tool_line(9600));
    EXPECT_EQ(r.verdict, Verdict::Fail);
    EXPECT_EQ(r.reason, "cannot open " + device.player.path() + ": in use by serial_tests (process " +
                            std::to_string(::getpid()) + ", this program)");
    EXPECT_FALSE(device.heard_any());

    holder.close();
    // Once the holder has closed the port, the same device passes, so the refusal left nothing
    // behind.
    EXPECT_EQ(check_on(Kind::LightSensor, device.tool_line(9600)).verdict, Verdict::Pass);
}

TEST(SerialFaults, AnAdapterPulledMidCheckEndsTheCheckWithItsCause) {
    // A silent device keeps the check waiting for an answer, which gives the test time to pull the
    // port.
    PlayedDevice device("light", "silence", line_at(9600));
    const std::string path = device.player.path();
    // The lambda uses device from another thread. A future from std::async waits in its
    // destructor, and being declared after device it is destroyed first, so the thread ends before
    // the device goes.
    auto check = std::async(std::launch::async, [&] { return check_on(Kind::LightSensor, device.tool_line(9600)); });
    // The port is open and the request is out from here on; stopping the player earlier would test
    // a port that was never there.
    ASSERT_TRUE(device.wait_for_request());
    const auto pulled = Clock::now();
    device.player.stop();  // the terminal goes, as an unplugged adapter's port does
    ASSERT_EQ(check.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the check hangs";
    const CheckRecord r = check.get();
    // The two seconds cover the tries that follow the pull as well, which run without pauses.
    EXPECT_LT(Clock::now() - pulled, std::chrono::seconds(2));
    EXPECT_EQ(r.verdict, Verdict::Fail);
    ASSERT_FALSE(r.faults.empty());
    // The first fault keeps the real cause, though the record's reason below comes from a later
    // try.
    EXPECT_EQ(fault_words(r.faults.front()), path + " is gone (adapter unplugged?)");
    // the tries after it find no port
    EXPECT_EQ(r.reason, "cannot open " + path + ": no such port (adapter not plugged in?)");
}

TEST(SerialFaults, AWrongBaudRateShowsTheGarbledBytesAndAsksForTheSettings) {
    PlayedDevice device("hygro_thermo", "healthy", line_at(9600));
    const CheckRecord r = check_on(Kind::HygroThermoTransmitter, device.tool_line(115200));
    EXPECT_EQ(r.verdict, Verdict::Fail);
    EXPECT_NE(r.reason.find(device.player.path() + " at 115200 8N1 answered with "), std::string::npos) << r.reason;
    // bytes no device sends: shown as hex, each with the high bit a wrong speed sets
    EXPECT_NE(r.reason.find("; received "), std::string::npos) << r.reason;
    // With the high bit set, the first hex digit of a byte is 8 to f, so a 0 there would mean a
    // byte that came through ungarbled.
    EXPECT_EQ(r.reason.find("; received 0"), std::string::npos) << r.reason;
    EXPECT_TRUE(r.reason.ends_with(" (wrong baud rate or parity?)")) << r.reason;
}

TEST(SerialFaults, ASilentDeviceOnAPortNamesThePortAndTheLikelyCauses) {
    PlayedDevice device("hygro_thermo", "silence", line_at(9600));
    // The fault is made by hand, so its wording is checked without waiting: 10000 ms must read as
    // "10 s". The device only lends its path.
    Fault fault{LinkStatus::Silent, {}, 10000};
    fault.endpoint = device.tool_line(9600).device + " at 9600 8N1";
    EXPECT_EQ(fault_words(fault), device.player.path() +
                                      " at 9600 8N1 opened, but no byte within 10 s (sensor off, wiring, wrong bus "
                                      "address, wrong baud rate?)");
}

TEST(SerialCheckTiming, StopEndsASerialCheckWithin200Ms) {
    PlayedDevice device("light", "silence", line_at(9600));
    // Declared before the future, so it outlives the check that holds a pointer to it through the
    // hooks.
    Cancellation cancel;
    CheckHooks hooks = without_pauses();
    hooks.cancellation = &cancel;
    auto check =
        std::async(std::launch::async, [&] { return check_on(Kind::LightSensor, device.tool_line(9600), hooks); });
    // Stop must land while the check waits for an answer, the case where a blocking read could
    // hold it up.
    ASSERT_TRUE(device.wait_for_request());
    const auto stopped = Clock::now();
    cancel.request();
    // The long wait tells a check that hangs from one that is merely slow; the 200 ms limit is
    // judged on the time taken below.
    ASSERT_EQ(check.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto took = Clock::now() - stopped;
    const CheckRecord r = check.get();
    EXPECT_EQ(r.verdict, Verdict::Cancelled);
    EXPECT_LE(took, milliseconds(200)) << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
    ASSERT_GE(r.entries.size(), 2u);
    // "Test cancelled" is the last entry but one, with one more entry closing the log. The size
    // check above keeps the index from wrapping below zero.
    EXPECT_EQ(r.entries[r.entries.size() - 2], "Test cancelled");
}

}  // namespace
}  // namespace st
