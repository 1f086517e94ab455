// The ISpin sensor test end to end: against the simulated sensor for the
// verdicts and the detail block, against scripted sensors for the retries.
#include <gtest/gtest.h>

#include <QLocale>
#include <string>
#include <vector>

#include "checks.h"
#include "fake_peer.h"
#include "ispin_wire.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::joined;
using testing::PeerConnection;
using testing::SimBench;
using testing::TestBench;
using Lines = std::vector<std::string>;

// The transaction identifiers of the requests the tool writes, in order.
struct WireTransactions {
    // The observer captures this, so the object has to stay where it was built and outlive the
    // traffic it records. It must exist before run_routine, or the first request goes unrecorded.
    explicit WireTransactions(Transport& transport) {
        transport.set_traffic_observer([this](const TrafficEvent& e) {
            // A Modbus TCP request opens with its transaction identifier, high byte first: 00 02
            // gives 0 << 8 | 2 = 2. Shorter writes are skipped, as both bytes are read below.
            if (e.kind == TrafficEvent::Kind::Write && e.data.size() >= 2) {
                ids.push_back(static_cast<unsigned char>(e.data[0]) << 8 | static_cast<unsigned char>(e.data[1]));
            }
        });
    }
    std::vector<int> ids;
};

// The sample time stamp is written in the user's locale; the tests fix one.
class IspinRoutine : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

// The return value and the printed lines are checked apart, because a warning need not fail the
// test: rotor-slow prints that the sensor is not ready and still passes.
TEST_F(IspinRoutine, VerdictFollowsTheQualityCode) {
    struct Row {
        const char* scenario;
        bool passed;
        Lines verdict;  // between "Communication OK" and the end line
    };
    const Row rows[] = {
        {"healthy", true, {"ISpin sensor OK"}},
        {"rotor-slow", true, {"Warning: ISpin sensor not ready", "Rotor speed: Rotor speed slow"}},
        {"accelerometer-fail",
         false,
         {"Warning: ISpin sensor not ready", "Rotor speed: ", "Accelerometer: Failure of accelerometer sensor 1",
          "Sensor path: No fail of sensor path"}},
        {"sensor-path-fail",
         false,
         {"Warning: ISpin sensor not ready", "Rotor speed: Rotor speed ok",
          "Accelerometer: Failure of accelerometer sensor 1", "Sensor path: Failure of sensor path all sensors"}},
    };
    for (const auto& r : rows) {
        SimBench bench;
        bench.server.set_scenario("ispin", r.scenario);
        const WireTransactions wire(bench.transport);
        Lines expected{"Start ISpin sensor test", "Communication OK"};
        expected.insert(expected.end(), r.verdict.begin(), r.verdict.end());
        expected.push_back("End ISpin sensor test");
        EXPECT_EQ(run_routine(Kind::ISpinSensor, bench.ctx), r.passed) << r.scenario;
        EXPECT_EQ(bench.log.lines, expected) << r.scenario << "\n" << joined(bench.log.lines);
        EXPECT_TRUE(bench.pauses.empty()) << r.scenario;
        // The second request goes out in the plain edition too, and after a failing verdict,
        // although its data is not printed here.
        EXPECT_EQ(wire.ids, (std::vector<int>{1, 2})) << r.scenario;  // work data, sample header
        // Two requests, two connections: the link connects anew for each one.
        EXPECT_EQ(bench.server.connections("ispin"), 2) << r.scenario;
    }
}

// The whole log is compared, so the order, the decimal commas and the spelling of the texts are
// fixed here. A line holding one blank separates the blocks, not an empty line.
TEST_F(IspinRoutine, ExtendedEditionAddsTheDetailBlockAfterTheEndLine) {
    SimBench bench;
    bench.ctx.extended = true;
    EXPECT_TRUE(run_routine(Kind::ISpinSensor, bench.ctx));
    const Lines expected{
        "Start ISpin sensor test",
        "Communication OK",
        "ISpin sensor OK",
        "End ISpin sensor test",
        " ",
        "Detailed information",
        "Average wind speed: 3,25m/s",
        "Average yaw angle: 12,5°",
        "Average inclination angle: -1,5°",
        "Instantaneous wind speed: 3,4m/s",
        "Instantaneous yaw angle: 10,75°",
        "Instantaneous inclination angle: -1,25°",
        "Instantaneous temperature: 2,15°C",
        "Rotor position: 123,45°",
        "Angular rotor speed: 720°/s",
        "H1 Heizung an",
        "H2 Heizung aus",
        "H3 Heizung aus",
        "Qualitiy code: 0",
        "Rotor speed: Rotor speed ok",
        "Accelerometer: No fail of accelerometer sensor",
        "Sensor path: No fail of sensor path",
        " ",
        "Sample timestamp: 14.11.2023 22:13:20",
        "Sample time: 600000ms",
        "Sample ID: ISPIN-SIM-SAMPLE-000000000000042",
        "Sample number: 42",
    };
    EXPECT_EQ(bench.log.lines, expected) << joined(bench.log.lines);
}

TEST_F(IspinRoutine, WarningsAreFollowedByTheDetailBlockToo) {
    SimBench bench;
    bench.server.set_scenario("ispin", "sensor-path-fail");
    bench.ctx.extended = true;
    EXPECT_FALSE(run_routine(Kind::ISpinSensor, bench.ctx));
    const auto& lines = bench.log.lines;
    // Healthy, the quality code stands at index 18. Four verdict lines in place of one move it to
    // 21, so the log needs at least 22 lines before it is indexed.
    ASSERT_GT(lines.size(), 21u) << joined(lines);
    EXPECT_EQ(lines[6], "End ISpin sensor test");
    EXPECT_EQ(lines[7], " ");
    EXPECT_EQ(lines[8], "Detailed information");
    EXPECT_EQ(lines[21], "Qualitiy code: 710");
}

// The verdict rests on the work data alone: a sample header that stays away costs its tries, but
// the check still passes and the detail block is still printed, with cleared values at its end.
TEST_F(IspinRoutine, MissingSampleHeaderPrintsTheClearedRecord) {
    SimBench bench;
    bench.server.set_scenario("ispin", "no-sample");
    bench.ctx.extended = true;
    EXPECT_TRUE(run_routine(Kind::ISpinSensor, bench.ctx));
    // A pause follows each failed try, the fourth included.
    EXPECT_EQ(bench.pauses, (std::vector<int32_t>{250, 250, 250, 250}));
    const Lines tail(bench.log.lines.end() - 4, bench.log.lines.end());
    EXPECT_EQ(tail, (Lines{"Sample timestamp: 30.12.1899", "Sample time: 0ms", "Sample ID: ", "Sample number: 0"}))
        << joined(bench.log.lines);
    // One connection for the work data and four for the tries at the header.
    EXPECT_EQ(bench.server.connections("ispin"), 5);
}

// Without work data the check fails, asks for no sample header and prints no detail block, even in
// the extended edition.
TEST_F(IspinRoutine, NoAnswerAfterFourTriesEndsWithoutDetails) {
    struct Row {
        const char* name;
        bool use_sim;  // else a port where nothing listens
    };
    for (const Row& r : {Row{"exception answers", true}, Row{"unreachable", false}}) {
        SimBench bench;
        bench.server.set_scenario("ispin", "exception");
        // The second row leaves the simulated sensor running but aims at another port, so its
        // connection count has to stay 0.
        if (!r.use_sim) bench.target(testing::refused_port());
        bench.ctx.extended = true;
        EXPECT_FALSE(run_routine(Kind::ISpinSensor, bench.ctx)) << r.name;
        EXPECT_EQ(bench.log.lines,
                  (Lines{"Start ISpin sensor test", "Error: ISpin sensor does not respond!", "End ISpin sensor test"}))
            << r.name << "\n"
            << joined(bench.log.lines);
        // A refused connection uses up a try and a pause just as an exception answer does.
        EXPECT_EQ(bench.pauses, (std::vector<int32_t>{250, 250, 250, 250})) << r.name;
        EXPECT_EQ(bench.server.connections("ispin"), r.use_sim ? 4 : 0) << r.name;
    }
}

TEST_F(IspinRoutine, OnlyTheLastTryCounts) {
    // Two exception answers, then the sensor answers: two pauses, then a pass.
    FakePeer peer([](PeerConnection& p) {
        // A read request is 12 bytes: 7 of header, then function, start address and quantity. It
        // is taken in whole because the answer copies its transaction, unit and function from it.
        const std::string q = p.read(12);
        // The script runs once per connection and index counts from 0, so connections 0 and 1
        // fail, 2 answers the work data and 3 the sample header.
        if (p.index() < 2) {
            p.write(ispin_wire::exception(q, 0x04));
        } else {
            // Zeros in all registers give quality code 0, the good verdict. Their number has to
            // match the quantity asked for, or the answer is refused.
            p.write(ispin_wire::answer_registers(q, std::vector<uint16_t>(ispin_wire::requested_count(q), 0)));
        }
        p.wait_closed();
    });
    TestBench bench;
    bench.target(peer.port());
    const WireTransactions wire(bench.transport);
    EXPECT_TRUE(run_routine(Kind::ISpinSensor, bench.ctx));
    EXPECT_EQ(bench.log.lines,
              (Lines{"Start ISpin sensor test", "Communication OK", "ISpin sensor OK", "End ISpin sensor test"}))
        << joined(bench.log.lines);
    EXPECT_EQ(bench.pauses, (std::vector<int32_t>{250, 250}));
    // a check counts its own transactions; each try is one of them
    EXPECT_EQ(wire.ids, (std::vector<int>{1, 2, 3, 4}));
    // the next check starts afresh
    const WireTransactions again(bench.transport);
    EXPECT_TRUE(run_routine(Kind::ISpinSensor, bench.ctx));
    EXPECT_EQ(again.ids, (std::vector<int>{1, 2}));
}

TEST_F(IspinRoutine, SensorThatClosesIsTriedLikeASilentOne) {
    // A converter that accepts and closes gives no answer: the tries and
    // pauses go on, and the test ends with its own lines.
    struct Row {
        const char* name;
        FakePeer::Script script;
    };
    const Row rows[] = {
        {"accepts and closes", [](PeerConnection& p) { p.close(); }},
        {"closes instead of answering",
         [](PeerConnection& p) {
             p.read(12);
             p.close();
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakePeer peer(r.script);
        TestBench bench;
        bench.target(peer.port());
        bench.ctx.extended = true;
        EXPECT_FALSE(run_routine(Kind::ISpinSensor, bench.ctx));
        EXPECT_EQ(bench.log.lines,
                  (Lines{"Start ISpin sensor test", "Error: ISpin sensor does not respond!", "End ISpin sensor test"}))
            << joined(bench.log.lines);
        EXPECT_EQ(bench.pauses, (std::vector<int32_t>{250, 250, 250, 250}));
        EXPECT_FALSE(bench.transport.is_open());
        peer.stop();
        EXPECT_EQ(peer.connections(), 4);
    }
}

TEST_F(IspinRoutine, StaleAnswerIsNotTakenForTheSampleHeader) {
    // A converter that replays the work-data answer to every later request:
    // its first 23 registers would read as a sample header, but the answer
    // belongs to another request (transaction and register count).
    std::string work_answer;
    // The script uses work_answer again on the connections that follow, so the string is declared
    // first and outlives the peer.
    FakePeer peer([&](PeerConnection& p) {
        const std::string q = p.read(12);
        if (p.index() == 0) {
            // The filler 0x4142 reads as the letters AB, so a header wrongly taken from it would
            // show in the sample lines instead of the cleared values.
            std::vector<uint16_t> words(ispin_wire::requested_count(q), 0x4142);
            words[57] = 0;  // quality code 0
            words[58] = 0;
            work_answer = ispin_wire::answer_registers(q, words);
        }
        p.write(work_answer);
        p.wait_closed();
    });
    TestBench bench;
    bench.target(peer.port());
    bench.ctx.extended = true;
    // The work data itself is good and decides the result. Replayed, it still carries transaction
    // 1 while the header requests carry 2 to 5.
    EXPECT_TRUE(run_routine(Kind::ISpinSensor, bench.ctx));
    EXPECT_EQ(bench.pauses, (std::vector<int32_t>{250, 250, 250, 250}));
    const Lines tail(bench.log.lines.end() - 4, bench.log.lines.end());
    EXPECT_EQ(tail, (Lines{"Sample timestamp: 30.12.1899", "Sample time: 0ms", "Sample ID: ", "Sample number: 0"}))
        << joined(bench.log.lines);
    peer.stop();
    EXPECT_EQ(peer.connections(), 5);
}

TEST_F(IspinRoutine, InputErrorsStopBeforeTheNetwork) {
    struct Row {
        const char* ip;
        const char* port;
        const char* line;
    };
    const Row rows[] = {
        {"1.2.3", "10502", "Error: Incorrect IP address"},
        {"127.0.0.1", "0", "Error: Port error"},
    };
    for (const auto& r : rows) {
        SimBench bench;
        bench.ctx.ip_text = r.ip;
        // The port column of the first row is not used: that row keeps the bench's own port, so
        // the address is its one fault.
        if (std::string(r.port) == "0") bench.ctx.port_text = r.port;
        EXPECT_FALSE(run_routine(Kind::ISpinSensor, bench.ctx));
        EXPECT_EQ(bench.log.lines, (Lines{"Start ISpin sensor test", r.line, "End ISpin sensor test"}));
        EXPECT_EQ(bench.server.connections("ispin"), 0);
    }
}

}  // namespace
}  // namespace st
