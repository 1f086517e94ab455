// The hygro-thermo transmitter's link against scripted transmitters on
// loopback: the request, where the answer ends, and the waits of its row.
#include "sensors/hygro_thermo/hygro_thermo_link.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/modbus_link.h"
#include "common/tcp_transport.h"
#include "fake_peer.h"
#include "rtu.h"
#include "sensors/hygro_thermo/hygro_thermo_telegram.h"
#include "test_support.h"

namespace st {
namespace {

using testing::as_bytes;
using testing::FakePeer;
using testing::from_hex;
using testing::kHealthyRegisters;
using testing::PeerConnection;
using testing::register_answer;
using testing::with_crc;
using Clock = std::chrono::steady_clock;

using testing::ms_since;
using testing::took;

struct HygroThermoLink : ::testing::Test {
    TcpTransport transport;
    const ModbusRequest request = hygro_thermo_request(1, 0, 8);
    // The transmitter's row with each of its two steps shortened to `step_ms`.
    Timing timing = kHygroThermoTiming;
    void target(uint16_t port, int step_ms = 3000) {
        transport.set_target({"127.0.0.1", port});
        timing.first_byte_ms = timing.between_bytes_ms = step_ms;
        timing.answer_ms = 2 * step_ms;
    }
    // The fault of the last exchange.
    Fault fault;
    // The registers of the answer; none when no answer came.
    std::vector<uint16_t> exchange() {
        ModbusWords answer = modbus_rtu_call(transport, request, timing);
        fault = answer.fault;
        return answer.value.value_or(std::vector<uint16_t>{});
    }
};
// The cases that measure the link's waits.
struct HygroThermoLinkTiming : HygroThermoLink {};

TEST_F(HygroThermoLinkTiming, ReadsHeaderThenByteCountAndClosesWithoutWaiting) {
    // Every row keeps the connection open after its bytes: the link must stop
    // at the length the header announces, or where the answer shows it is
    // none, not wait for a read time-out.
    const auto healthy = register_answer(kHealthyRegisters);
    const struct {
        const char* name;
        std::vector<uint8_t> sent;
        std::vector<uint16_t> registers;
        std::string fault;  // the fault's code, empty for an answer
    } rows[] = {
        {"eight registers, then more bytes",
         [&] {
             auto s = healthy;
             s.push_back(0x55);
             return s;
         }(),
         kHealthyRegisters, ""},
        {"exception answer", with_crc(from_hex("01 84 02")), {}, "Modbus exception"},
        {"function 0x80 is not the function asked for", from_hex("01 80 02 AA BB CC DD"), {}, "wrong function"},
        {"byte count 0", with_crc(from_hex("01 04 00")), {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string seen;
        FakePeer peer([&](PeerConnection& c) {
            seen = c.read(8);
            c.write(as_bytes(row.sent));
            c.wait_closed(5000);
        });
        target(peer.port(), 5000);
        const auto start = Clock::now();
        const std::vector<uint16_t> registers = exchange();
        EXPECT_TRUE(took(ms_since(start), 0));  // each step may wait 5 s
        EXPECT_EQ(registers, row.registers);
        EXPECT_EQ(fault.code == FaultCode::None ? std::string() : fault_code_name(fault.code), row.fault);
        if (!fault.ok()) {
            EXPECT_EQ(fault.first_bytes.substr(0, 2), as_bytes(row.sent).substr(0, 2));
        }
        ASSERT_TRUE(peer.wait_finished());
        EXPECT_EQ(seen, as_bytes(from_hex("01 04 00 00 00 08 F1 CC")));
    }
}

TEST_F(HygroThermoLinkTiming, IncompleteAnswerGivesNothingAtOnce) {
    const struct {
        const char* name;
        std::vector<uint8_t> sent;
    } rows[] = {
        {"four bytes", from_hex("01 04 10 00")},
        {"fewer data bytes than counted", from_hex("01 04 10 00 01 00 02 00 03")},
        {"nothing", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePeer peer([&](PeerConnection& c) {
            c.read(8);
            c.write(as_bytes(row.sent));
            c.close();  // the converter hangs up
        });
        target(peer.port());
        const auto start = Clock::now();
        EXPECT_TRUE(exchange().empty());
        EXPECT_TRUE(took(ms_since(start), 0));  // each step may wait 3 s
        EXPECT_EQ(fault.status, LinkStatus::HungUp);
    }
}

TEST_F(HygroThermoLinkTiming, SilentDeviceGivesNothingAfterTheReadTimeout) {
    bool hung_up = false;
    FakePeer peer([&](PeerConnection& c) {
        c.read(8);
        c.write(as_bytes(from_hex("01 04")));  // then silence
        hung_up = c.wait_closed();
    });
    target(peer.port(), 300);
    const auto start = Clock::now();
    EXPECT_TRUE(exchange().empty());
    EXPECT_TRUE(took(ms_since(start), 300));
    EXPECT_EQ(fault.status, LinkStatus::TimedOut);
    ASSERT_TRUE(peer.wait_finished());
    EXPECT_TRUE(hung_up);
}

// Each of the two steps (the 5 bytes that tell the length, then the rest)
// may take the step time; the whole answer at most twice that.
TEST_F(HygroThermoLinkTiming, EachStepHasItsLimitAndTheAnswerTwice) {
    const std::string healthy = as_bytes(register_answer(kHealthyRegisters));
    const struct {
        const char* name;
        int first_pause_ms;
        int second_pause_ms;
        int trickle_ms;  // then the rest a byte at a time with this pause; 0: at once
        bool answered;
        long long mandated_ms;
    } rows[] = {
        {"both steps late, each in time", 200, 200, 0, true, 400},
        {"a byte every 150 ms: over at twice the step", 0, 0, 150, false, 600},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePeer peer([&](PeerConnection& c) {
            c.read(8);
            c.pause(row.first_pause_ms);
            c.write(healthy.substr(0, 5));
            c.pause(row.second_pause_ms);
            for (size_t i = 5; i < healthy.size() && row.trickle_ms > 0 && !c.wait_closed(row.trickle_ms); ++i) {
                c.write(healthy.substr(i, 1));
            }
            if (row.trickle_ms == 0) c.write(healthy.substr(5));
            c.wait_closed();
        });
        target(peer.port(), 300);
        const auto start = Clock::now();
        const std::vector<uint16_t> registers = exchange();
        EXPECT_TRUE(took(ms_since(start), row.mandated_ms));
        EXPECT_EQ(registers, row.answered ? kHealthyRegisters : std::vector<uint16_t>{});
        EXPECT_EQ(fault.ok(), row.answered);
        ASSERT_TRUE(peer.wait_finished());
    }
}

TEST_F(HygroThermoLink, RefusedConnectionGivesNothing) {
    target(testing::refused_port());
    EXPECT_TRUE(exchange().empty());
    EXPECT_EQ(fault.status, LinkStatus::Refused);
}

}  // namespace
}  // namespace st
