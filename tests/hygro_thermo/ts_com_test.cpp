/*
 * Checks ts_com_exchange, which sends a request over a TcpClient and gives back the raw answer
 * frame, or an empty one when no complete answer came. Scripted peers on the other end decide
 * which bytes arrive and whether the connection then stays open, closes or falls silent. A test
 * calls target() before the exchange to set the port and the read time-out, then measures how long
 * the call took.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "fake_peer.h"
#include "rtu.h"
#include "sensors/hygro_thermo/ts_com.h"
#include "test_support.h"

namespace st {
namespace {

using testing::as_bytes;
using testing::FakePeer;
using testing::from_hex;
using testing::kHealthyRegisters;
using testing::PeerConnection;
using testing::register_answer;
using testing::to_hex;
using testing::with_crc;
using Clock = std::chrono::steady_clock;

using testing::ms_since;
using testing::took;

struct TsLink : ::testing::Test {
    TcpClient tcp;
    const ts_frame request = ts_build_request(1, 0, 8);
    void target(uint16_t port, int read_timeout_ms = 3000) {
        testing::aim(tcp, port);
        tcp.ReadTimeout = read_timeout_ms;
    }
};
// The cases that measure the link's waits.
struct TsLinkTiming : TsLink {};

TEST_F(TsLinkTiming, ReadsHeaderThenByteCountAndClosesWithoutWaiting) {
    // Every row keeps the connection open after its bytes: the link must stop
    // at the length the header announces, not wait for a read time-out.
    const auto healthy = register_answer(kHealthyRegisters);
    // The length follows from the header: eight registers make 3 + 16 + 2 = 21 bytes, so the extra
    // 0x55 must not be returned. An exception ends after 5 bytes. Function 0x80 has its third byte
    // taken as a count instead, giving 3 + 2 + 2 = 7.
    const struct {
        const char* name;
        std::vector<uint8_t> sent;
        std::vector<uint8_t> answer;
    } rows[] = {
        {"eight registers, then more bytes",
         [&] {
             auto s = healthy;
             s.push_back(0x55);
             return s;
         }(),
         healthy},
        {"exception answer", with_crc(from_hex("01 84 02")), with_crc(from_hex("01 84 02"))},
        {"function 0x80 counts as a normal answer", from_hex("01 80 02 AA BB CC DD"), from_hex("01 80 02 AA BB CC DD")},
        {"byte count 0", with_crc(from_hex("01 04 00")), with_crc(from_hex("01 04 00"))},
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
        const ts_frame answer = ts_com_exchange(tcp, request, 10000);
        EXPECT_TRUE(took(ms_since(start), 0));  // the read time-out is 5 s
        EXPECT_EQ(to_hex(answer), to_hex(row.answer));
        // The peer's script fills `seen`, so it is compared only once that script has finished.
        ASSERT_TRUE(peer.wait_finished());
        EXPECT_EQ(seen, as_bytes(from_hex("01 04 00 00 00 08 F1 CC")));
    }
}

TEST_F(TsLinkTiming, IncompleteAnswerGivesNothingAtOnce) {
    const struct {
        const char* name;
        // A count of 0x10 promises 16 data bytes, 21 in all; the second row stops after 6 of them.
        // What did arrive is dropped, not returned in part.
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
            // Closing is what lets the exchange end at once; with the connection left open it
            // would wait for the read time-out.
            c.close();  // the converter hangs up
        });
        target(peer.port());
        const auto start = Clock::now();
        EXPECT_TRUE(ts_com_exchange(tcp, request, 10000).empty());
        EXPECT_TRUE(took(ms_since(start), 0));  // the read time-out is 3 s
    }
}

TEST_F(TsLinkTiming, SilentDeviceGivesNothingAfterTheReadTimeout) {
    bool hung_up = false;
    FakePeer peer([&](PeerConnection& c) {
        c.read(8);
        // Two bytes stop short of the byte count, so the link cannot yet know the length and has
        // to wait.
        c.write(as_bytes(from_hex("01 04")));  // then silence
        hung_up = c.wait_closed();
    });
    target(peer.port(), 300);
    const auto start = Clock::now();
    EXPECT_TRUE(ts_com_exchange(tcp, request, 10000).empty());
    const auto elapsed = ms_since(start);
    // The lower bound shows that the link really waited and did not give up early.
    EXPECT_GE(elapsed, 300);
    EXPECT_TRUE(took(elapsed, 300));
    ASSERT_TRUE(peer.wait_finished());
    EXPECT_TRUE(hung_up);
}

TEST_F(TsLink, RefusedConnectionGivesNothing) {
    target(testing::refused_port());
    EXPECT_TRUE(ts_com_exchange(tcp, request, 10000).empty());
    // The third argument of the exchange ends up as the client's connect time-out, apart from the
    // read time-out that target() sets.
    EXPECT_EQ(tcp.ConnectTimeout, 10000);
}

}  // namespace
}  // namespace st
