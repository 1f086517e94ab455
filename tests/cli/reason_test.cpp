// Why a check failed, in a technician's words: each cause driven by a fake
// device over loopback, read back from the outcome's JSON and from the line
// the command line prints on standard error.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <memory>
#include <optional>

#include "cli_runner.h"
#include "converter/device_page.h"
#include "fake_peer.h"
#include "hygro_thermo/rtu.h"
#include "ispin/ispin_wire.h"
#include "sensors/climate/climate_sensor_routine.h"
#include "server.h"
#include "test_support.h"

namespace st::cli {
namespace {

using st::testing::FakePeer;
using st::testing::PeerConnection;
using testing::Result;
using testing::run_cli;

// Where the check is aimed: a scripted device, the simulator in a
// scenario, a port where nothing listens, or a listener that never accepts.
struct Device {
    enum class Kind { Script, Simulator, Refused, Hanging };
    Kind kind = Kind::Script;
    FakePeer::Script script;
    const char* scenario = "";  // Simulator: the light sensor's scenario
};

// The converter's page: 60 items, item 3 the converter type.
std::string device_page(const std::string& type) {
    auto items = device_page::numbered_items(60);
    items[3] = type;
    return device_page::page_of(items);
}

void serve_page(PeerConnection& p, const std::string& status, const std::string& body) {
    p.read_until(std::string_view("\r\n\r\n"));
    p.write(device_page::http_response(status, body));
    p.close();
}

FakePeer::Script rtu_answer(std::vector<uint8_t> frame) {
    return [frame](PeerConnection& p) {
        p.read(8);
        p.write(st::testing::as_bytes(frame));
        p.wait_closed();
    };
}

TEST(FailureReason, EachCauseInTheTechniciansWords) {
    struct Row {
        const char* name;
        const char* sensor;
        Device device;
        std::string reason;           // "@" stands for 127.0.0.1:<the device's port>
        bool converter_page = false;  // the device serves the converter's web page
    };
    const Row rows[] = {
        {"refused", "light sensor", {Device::Kind::Refused, {}}, "connection refused by @"},
        {"never accepts",
         "visibility sensor",
         {Device::Kind::Hanging, {}},
         "no connection to @ within 1 s (address unreachable, wrong network?)"},
        {"silent",
         "visibility sensor",
         {Device::Kind::Script, [](PeerConnection& p) { p.wait_closed(6000); }},
         "connected to @, but no byte within 2 s (wrong port, sensor off, wrong bus address?)"},
        {"NAK", "light sensor", {Device::Kind::Simulator, {}, "nak"}, "@ answered with a NAK"},
        {"bad checksum",
         "light sensor",
         {Device::Kind::Simulator, {}, "bad-checksum"},
         "@ answered with a bad checksum"},
        {"bad CRC",
         "hygro-thermo transmitter",
         {Device::Kind::Script, rtu_answer([] {
              auto frame = st::testing::register_answer(st::testing::kHealthyRegisters);
              frame.back() ^= 0x5A;
              return frame;
          }())},
         "@ answered with a bad CRC"},
        {"Modbus exception",
         "hygro-thermo transmitter",
         {Device::Kind::Script, rtu_answer(st::testing::with_crc({1, 0x84, 2}))},
         "@ answered with Modbus exception 2 (illegal data address)"},
        {"foreign unit",
         "ISpin sensor",
         {Device::Kind::Script,
          [](PeerConnection& p) {
              const std::string request = p.read(12);
              std::string answer = ispin_wire::answer_registers(request, std::vector<uint16_t>(12, 0));
              answer[6] = static_cast<char>(answer[6] + 1);
              p.write(answer);
              p.wait_closed();
          }},
         "@ answered with the address of a foreign unit"},
        {"ISpin exception",
         "ISpin sensor",
         {Device::Kind::Script,
          [](PeerConnection& p) {
              std::string answer = p.read(12).substr(0, 7);
              answer[5] = 3;  // unit, function, exception code
              answer += "\x83\x02";
              p.write(answer);
              p.wait_closed();
          }},
         "@ answered with Modbus exception 2 (illegal data address)"},
        {"HTTP 404",
         "Converter test",
         {Device::Kind::Script, [](PeerConnection& p) { serve_page(p, "404 Not Found", "<html>gone</html>"); }},
         "converter page: HTTP status 404",
         true},
        {"other model",
         "Converter test",
         {Device::Kind::Script, [](PeerConnection& p) { serve_page(p, "200 OK", device_page("PSI-MOS-RS232")); }},
         "converter page: other model \"PSI-MOS-RS232\"",
         true},
        {"converter refused",
         "Converter test",
         {Device::Kind::Refused, {}},
         "converter page: connection refused by @",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<FakePeer> peer;
        std::optional<st::testing::HangingPort> hanging;
        std::optional<sim::Server> simulator;
        uint16_t port = 0;
        switch (row.device.kind) {
            case Device::Kind::Script:
                peer = std::make_unique<FakePeer>(row.device.script);
                port = peer->port();
                break;
            case Device::Kind::Simulator:
                simulator.emplace();
                port = simulator->listen("127.0.0.1", 0);
                simulator->set_scenario("light", row.device.scenario);
                simulator->start();
                break;
            case Device::Kind::Refused: port = st::testing::refused_port(); break;
            case Device::Kind::Hanging: port = hanging.emplace().port(); break;
        }
        std::string reason = row.reason;
        if (const size_t at = reason.find('@'); at != std::string::npos) {
            reason.replace(at, 1, "127.0.0.1:" + std::to_string(port));
        }
        std::vector<std::string> args = {"--sensor", row.sensor, "--ip", "127.0.0.1", "--format", "json"};
        if (!row.converter_page) args.insert(args.end(), {"--port", std::to_string(port)});
        const Result r = run_cli(args, {}, testing::quick_seams(row.converter_page ? port : 0));

        EXPECT_EQ(r.status, kExitFail) << r.out << r.err;
        EXPECT_EQ(r.err, "sensortest-cli: check failed: " + reason + "\n");
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
        EXPECT_EQ(json["verdict"].toString().toStdString(), "fail");
        EXPECT_EQ(json["reason"].toString().toStdString(), reason);
        // the report line stays beside it, exactly as the report has it
        const std::string failure_line = json["failure_line"].toString().toStdString();
        EXPECT_FALSE(failure_line.empty());
        bool in_report = false;
        for (const auto& e : json["entries"].toArray())
            in_report = in_report || e.toString().toStdString() == failure_line;
        EXPECT_TRUE(in_report) << failure_line;
    }
}

// A device of another kind or a service's console on the port: its text is
// named against the kind tested with its first bytes, as soon as the
// kind's rules refuse it rather than at the end of the answer time (10 s
// for the first byte, pauses skipped here). Only the fixed waits remain:
// the climate sensor's second before it reads each of its eight ASCII
// answers; the visibility sensor's answers end only with its listening
// window.
TEST(FailureReason, TextOfAnotherDeviceIsNamedAsSoonAsItIsKnown) {
    const std::string banner = "Serial server setup console\r\nlogin: ";
    struct Row {
        const char* sensor;
        const char* named;  // the kind as the reason names it
        const char* shown;  // its first bytes as the reason shows them
        int within_ms;      // 0: no bound
    };
    const char* const whole = "Serial server setup console..log";
    const char* const line = "Serial server setup console.";
    const Row rows[] = {
        {"light sensor", "a light sensor", whole, 5000},
        {"precipitation monitor", "a precipitation monitor", line, 5000},
        {"hygro-thermo transmitter", "a hygro-thermo transmitter", whole, 5000},
        {"climate sensor", "a climate sensor", line, 2 * kClimateAsciiAttempts * 1010 + 5000},
        {"visibility sensor", "a visibility sensor", whole, 0},
        {"ISpin sensor", "an ISpin sensor", whole, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sensor);
        FakePeer console([&banner](PeerConnection& p) {
            p.write(banner);
            p.wait_closed();
        });
        const std::string reason = "127.0.0.1:" + console.port_text() + " answered with text that is not " + row.named +
                                   " answer: '" + row.shown + "'";
        const Result r =
            run_cli({"--sensor", row.sensor, "--ip", "127.0.0.1", "--port", console.port_text(), "--format", "json"},
                    {}, testing::quick_seams(0));

        EXPECT_EQ(r.status, kExitFail) << r.out << r.err;
        EXPECT_EQ(r.err, "sensortest-cli: check failed: " + reason + "\n");
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
        EXPECT_EQ(json["reason"].toString().toStdString(), reason);
        if (row.within_ms > 0) {
            EXPECT_LT(json["duration_ms"].toInt(), row.within_ms) << "waited for a time-out";
        }
    }
}

}  // namespace
}  // namespace st::cli
