/*
 * Runs pm_com_exchange over real TCP against scripted FakePeer servers and checks the message it
 * returns. A script plays the device: it reads the command up to its carriage return, then
 * answers, stays silent, floods or closes. The test aims the fixture's client at the peer's port
 * and calls the exchange with a deadline in milliseconds. Scripts run alongside the test and
 * report through variables captured by reference, so these are read only after peer.stop() or
 * peer.wait_finished().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "fake_peer.h"
#include "sensors/precipitation/pm_com.h"
#include "sensors/precipitation/pm_telegram.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::PeerConnection;
using Clock = std::chrono::steady_clock;

using testing::ms_since;
using testing::took;

struct PmLink : ::testing::Test {
    TcpClient tcp;
    void target(uint16_t port) {
        testing::aim(tcp, port);
        // Bounds a single read, not the whole exchange. Tests that need a shorter value must set
        // it after target(), which puts it back to 1000.
        tcp.ReadTimeout = 1000;
    }
    void target(const FakePeer& peer) { target(peer.port()); }
};
// The cases that measure the link's waits.
struct PmLinkTiming : PmLink {};

TEST_F(PmLink, SendsTwoAddressDigitsCommandAndCarriageReturn) {
    const struct {
        uint8_t address;
        const char* frame;
    } rows[] = {{0, "00TR00004\r"}, {7, "07TR00004\r"}, {99, "99TR00004\r"}};
    for (const auto& row : rows) {
        std::string got;
        FakePeer peer([&](PeerConnection& c) {
            got = c.read_until('\r');
            c.write("A\r");
        });
        target(peer);
        const pm_com_message answer = pm_com_exchange(tcp, pm_request_tr_00004(row.address), 2000);
        // Ends the script before `got` is read, since the peer writes it while the exchange runs.
        peer.stop();
        EXPECT_EQ(got, row.frame) << "address " << int{row.address};
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.inhalt, "A\r");
        // Stays 0 for addresses 7 and 99 too: the exchange does not copy the request's address
        // into the answer.
        EXPECT_EQ(answer.zeiladresse, 0);
        EXPECT_EQ(answer.ID, "??");
    }
}

TEST_F(PmLink, AddressAbove99MakesNoConnection) {
    FakePeer peer([](PeerConnection&) {});
    target(peer);
    const pm_com_message answer = pm_com_exchange(tcp, pm_request_tr_00004(100), 2000);
    peer.stop();
    EXPECT_FALSE(answer.ok);
    // Three digits do not fit the two-digit address, so the request is refused before any connect;
    // 99 is the last that passes.
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(PmLink, AnswerEndsAtFirstCarriageReturnAndConnectionCloses) {
    bool hung_up = false;  // by the tool, as the monitor saw it
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('\r');
        // bytes of every code come back unchanged
        c.write(std::string("\x02\xE4\xFF;1\r\n\x03", 8));
        hung_up = c.wait_closed();
    });
    target(peer);
    const pm_com_message answer = pm_com_exchange(tcp, pm_request_tr_00004(0), 2000);
    EXPECT_TRUE(answer.ok);
    // Six of the eight bytes sent: the line feed and the 0x03 after the carriage return are cut
    // off.
    EXPECT_EQ(answer.inhalt, std::string("\x02\xE4\xFF;1\r", 6));
    ASSERT_TRUE(peer.wait_finished());
    EXPECT_TRUE(hung_up);
}

TEST_F(PmLink, CarriageReturnAloneIsNoAnswer) {
    FakePeer peer([](PeerConnection& c) {
        c.read_until('\r');
        c.write("\r");
    });
    target(peer);
    EXPECT_FALSE(pm_com_exchange(tcp, pm_request_tr_00004(0), 2000).ok);
}

TEST_F(PmLinkTiming, RefusedConnectionIsNoAnswerAtOnce) {
    target(testing::refused_port());
    const auto start = Clock::now();
    EXPECT_FALSE(pm_com_exchange(tcp, pm_request_tr_00004(0), 2000).ok);
    // Near 0 ms, although the deadline would allow 2000: a refusal is not waited out or retried
    // until then.
    EXPECT_TRUE(took(ms_since(start), 0));
}

TEST_F(PmLink, BytesAfterTheLineDoNotReachTheNextExchange) {
    FakePeer peer([](PeerConnection& c) {
        c.read_until('\r');
        // The first connection gets two lines in one write, so STALE may already have arrived when
        // the first exchange returns. Reading SECOND next shows that a new connection was opened.
        c.write(c.index() == 0 ? "FIRST\rSTALE\r" : "SECOND\r");
        c.wait_closed();
    });
    target(peer);
    EXPECT_EQ(pm_com_exchange(tcp, pm_request_tr_00004(0), 2000).inhalt, "FIRST\r");
    EXPECT_EQ(pm_com_exchange(tcp, pm_request_tr_00004(0), 2000).inhalt, "SECOND\r");
}

TEST_F(PmLinkTiming, SilentDeviceEndsAfterTheTimeoutPlusAtMostOneRead) {
    bool hung_up = false;
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('\r');
        c.write("partial");  // no carriage return: dropped
        hung_up = c.wait_closed();
    });
    target(peer);
    // Set after target(). With 100 ms reads and a 400 ms deadline, a read begun at 399 ms may end
    // near 499.
    tcp.ReadTimeout = 100;
    const auto start = Clock::now();
    const pm_com_message answer = pm_com_exchange(tcp, pm_request_tr_00004(0), 400);
    const auto elapsed = ms_since(start);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.inhalt, "");
    EXPECT_GE(elapsed, 400);
    // the deadline may fall inside one last read of up to the read time-out
    EXPECT_TRUE(took(elapsed, 400, 100 + testing::kLateMarginMs));
    ASSERT_TRUE(peer.wait_finished());
    EXPECT_TRUE(hung_up);
}

TEST_F(PmLinkTiming, DeviceClosingWithoutLineEndIsNoAnswerAtTheDeadlineWithoutSpinning) {
    FakePeer peer([](PeerConnection& c) {
        c.read_until('\r');
        c.write("12;34");
        c.close();
    });
    target(peer);
    tcp.ReadTimeout = 100;
    // Processor time of the whole process, so the peer's own work counts too.
    const std::clock_t cpu_start = std::clock();
    const auto start = Clock::now();
    const pm_com_message answer = pm_com_exchange(tcp, pm_request_tr_00004(0), 500);
    const auto elapsed = ms_since(start);
    const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    EXPECT_FALSE(answer.ok);
    EXPECT_GE(elapsed, 500);
    EXPECT_TRUE(took(elapsed, 500, 100 + testing::kLateMarginMs));
    // waiting on a closed connection must not burn the processor
    EXPECT_LT(cpu_ms, elapsed / 4.0);
}

TEST_F(PmLinkTiming, EndlessStreamWithoutLineEndIsCutOff) {
    FakePeer peer([](PeerConnection& c) {
        c.read_until('\r');
        // Up to 256 of these make 1 MiB without one carriage return.
        const std::string chunk(4096, 'A');
        // far more than any answer line may have; stops when the tool hangs up
        for (int i = 0; i < 256 && !c.wait_closed(0); ++i) c.write(chunk);
    });
    target(peer);
    const auto start = Clock::now();
    const pm_com_message answer = pm_com_exchange(tcp, pm_request_tr_00004(0), 5000);
    const auto elapsed = ms_since(start);
    peer.stop();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.inhalt, "");
    // The deadline is 5000 ms, so ending below 3000 means the size limit stopped the exchange.
    EXPECT_LT(elapsed, 3000) << "the link waited for the deadline instead of giving up at its cap";
}

TEST_F(PmLink, LongestAcceptedLineFitsTheCap) {
    // a line that reaches the cap with its carriage return is still an answer
    const std::string line = std::string(kPmMaxAnswerBytes - 1, 'B') + "\r";
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('\r');
        c.write(line);
    });
    target(peer);
    const pm_com_message answer = pm_com_exchange(tcp, pm_request_tr_00004(0), 3000);
    EXPECT_TRUE(answer.ok);
    // The cap counts the carriage return: kPmMaxAnswerBytes - 1 letters plus one.
    EXPECT_EQ(answer.inhalt.size(), kPmMaxAnswerBytes);
}

}  // namespace
}  // namespace st
