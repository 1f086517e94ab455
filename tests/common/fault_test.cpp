/*
 * Checks how faults are put into words and how a run collects them. The first test feeds
 * hand-built Fault values to fault_words(), compares whole sentences, then walks the fault codes
 * looking for missing words. The second runs the hygro-thermo check against a FakePeer that
 * answers each connection with a prepared frame, and compares the verdict, the fault of each
 * failed try and the final cause in the returned Outcome. In both, the endpoint travels inside the
 * fault, because the words name it.
 */
#include "common/fault.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../hygro_thermo/rtu.h"
#include "checks.h"
#include "fake_peer.h"
#include "test_support.h"

namespace st {
namespace {

using testing::as_bytes;
using testing::FakePeer;
using testing::PeerConnection;

Fault at(Fault f) {
    f.endpoint = "10.0.0.9:9000";
    return f;
}

// One row per kind of fault: the words a technician reads after "failed — ".
TEST(Fault, WordsNameTheEndpointAndWhatWentWrong) {
    // The quoted part ends after 32 characters: 27 for "Serial server setup console", two dots for
    // CR and LF, then "log" from "login:".
    Fault console = Fault::invalid(FaultCode::NotThisKind, 0, "Serial server setup console\r\nlogin:");
    // The third value of a link fault is the time-out in milliseconds, worded in seconds without
    // needless decimals: 10000 gives 10 s, 1500 gives 1.5 s.
    const struct {
        Fault fault;
        const char* words;
    } rows[] = {
        {{}, ""},
        {at({LinkStatus::Refused, "Connection refused"}), "connection refused by 10.0.0.9:9000"},
        {at({LinkStatus::ConnectTimedOut, {}, 10000}),
         "no connection to 10.0.0.9:9000 within 10 s (address unreachable, wrong network?)"},
        {at({LinkStatus::ConnectFailed, "No route to host"}), "no connection to 10.0.0.9:9000: No route to host"},
        {at({LinkStatus::WriteFailed, "Broken pipe"}), "request to 10.0.0.9:9000 not sent: Broken pipe"},
        {at({LinkStatus::Silent, {}, 1500}),
         "connected to 10.0.0.9:9000, but no byte within 1.5 s (wrong port, sensor off, wrong bus address?)"},
        {at({LinkStatus::TimedOut}), "10.0.0.9:9000 began to answer, but the answer did not end in time"},
        {at({LinkStatus::HungUp}), "10.0.0.9:9000 closed the connection before the answer was complete"},
        {at({LinkStatus::Broken}), "connection to 10.0.0.9:9000 broken"},
        {at(Fault::invalid(FaultCode::Nak)), "10.0.0.9:9000 answered with a NAK"},
        {at(Fault::invalid(FaultCode::BadCrc)), "10.0.0.9:9000 answered with a bad CRC"},
        {at(Fault::invalid(FaultCode::ForeignUnit)), "10.0.0.9:9000 answered with the address of a foreign unit"},
        {at(Fault::invalid(FaultCode::WrongFunction)), "10.0.0.9:9000 answered with a wrong function code"},
        {at(Fault::invalid(FaultCode::WrongTransaction)), "10.0.0.9:9000 answered with a wrong transaction identifier"},
        {at(Fault::invalid(FaultCode::ModbusException, 2)),
         "10.0.0.9:9000 answered with Modbus exception 2 (illegal data address)"},
        {at(Fault::invalid(FaultCode::ModbusException, 77)),
         "10.0.0.9:9000 answered with Modbus exception 77 (unknown exception)"},
        {at(Fault::invalid(FaultCode::ModbusException)), "10.0.0.9:9000 answered with a Modbus exception"},
        {at(Fault::invalid(FaultCode::TooLong)), "10.0.0.9:9000 answered with an answer too long"},
        {at(Fault::invalid(FaultCode::HttpStatus, 404)), "10.0.0.9:9000 answered with HTTP status 404"},
        // the first bytes of a stranger are shown, control characters as dots
        {at(console),
         "10.0.0.9:9000 answered with text that is not an answer of this kind: 'Serial server setup console..log'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.words);
        EXPECT_EQ(fault_words(row.fault), row.words);
    }
    // every code has words of its own and a short name
    for (int c = static_cast<int>(FaultCode::Nak); c <= static_cast<int>(FaultCode::OtherModel); ++c) {
        // The loop needs the codes from Nak to OtherModel to be consecutive; one added after
        // OtherModel is not covered until the bound moves. The 1 serves the codes whose words
        // include a number.
        const Fault f = Fault::invalid(static_cast<FaultCode>(c), 1);
        EXPECT_EQ(invalid_answer_words(f).find("not valid"), std::string::npos) << fault_code_name(f.code);
        EXPECT_STRNE(fault_code_name(f.code), "?");
    }
}

// The runner keeps each try's fault; the cause is the fault that stood
// when the check ended, and a whole answer after a fault ends it.
TEST(Fault, EveryTrysFaultIsKeptAndTheStandingOneIsTheCause) {
    const std::string bad_crc = [] {
        std::string frame = as_bytes(testing::register_answer(testing::kHealthyRegisters));
        // Changes the last byte, which belongs to the CRC, so the data stays intact and just the
        // checksum disagrees.
        frame.back() = static_cast<char>(frame.back() ^ 0x55);
        return frame;
    }();
    // Unit 1, function code 4 with the exception bit 0x80 set, and exception code 2; the CRC has
    // to be right, or the fault would be BadCrc.
    const std::string exception = as_bytes(testing::with_crc({1, 0x84, 2}));
    const std::string healthy = as_bytes(testing::register_answer(testing::kHealthyRegisters));
    const struct {
        const char* name;
        std::vector<std::string> answers;  // per connection
        Verdict verdict;
        std::vector<FaultCode> faults;
        const char* cause;  // after "127.0.0.1:PORT "
    } rows[] = {
        {"a bad CRC, then a whole answer", {bad_crc, healthy}, Verdict::Pass, {FaultCode::BadCrc}, ""},
        {"an exception each time",
         {exception, exception, exception, exception},
         Verdict::Fail,
         {FaultCode::ModbusException, FaultCode::ModbusException, FaultCode::ModbusException,
          FaultCode::ModbusException},
         "answered with Modbus exception 2 (illegal data address)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePeer peer([&](PeerConnection& c) {
            c.read(8);
            // index() counts connections from 0 and each try opens a new one, so the second row
            // needs four answers for four tries. at() raises if there are more connections than
            // answers.
            c.write(row.answers.at(static_cast<size_t>(c.index())));
            // Keeps the connection open after the answer, so the fault comes from the frame's
            // content and not from a hang-up.
            c.wait_closed();
        });
        testing::TestBench bench;
        bench.target(peer.port());
        const Outcome outcome = run_check(Kind::HygroThermoTransmitter, bench.ctx);
        EXPECT_EQ(outcome.verdict, row.verdict);
        // Fatal on a mismatch, because the loop below indexes outcome.faults by the expected
        // count.
        ASSERT_EQ(outcome.faults.size(), row.faults.size());
        for (size_t i = 0; i < row.faults.size(); ++i) {
            EXPECT_EQ(outcome.faults[i].code, row.faults[i]) << "try " << i + 1;
            EXPECT_EQ(outcome.faults[i].endpoint, "127.0.0.1:" + peer.port_text());
        }
        // Looks at the first character of the expected text: when it is empty, the whole cause
        // must be empty, without even the endpoint in front.
        EXPECT_EQ(outcome.cause, *row.cause ? "127.0.0.1:" + peer.port_text() + " " + row.cause : "");
    }
}

}  // namespace
}  // namespace st
