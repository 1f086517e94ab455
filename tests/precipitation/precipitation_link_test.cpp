// The precipitation monitor's link against scripted monitors on loopback:
// the command line, the answer line, and the waits of its timing row.
#include "sensors/precipitation/precipitation_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "common/tcp_transport.h"
#include "fake_peer.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::PeerConnection;
using Clock = std::chrono::steady_clock;

using testing::ms_since;
using testing::took;

struct PrecipitationLink : ::testing::Test {
    TcpTransport transport;
    void target(uint16_t port) { transport.set_target({"127.0.0.1", port}); }
    void target(const FakePeer& peer) { target(peer.port()); }
    // The monitor's row with its answer time shortened to `answer_ms`.
    static Timing timing(int answer_ms) {
        Timing t = kPrecipitationTiming;
        t.first_byte_ms = t.between_bytes_ms = t.answer_ms = answer_ms;
        return t;
    }
    // The fault of the last exchange.
    Fault fault;
    std::optional<std::string> exchange(uint8_t address = 0, int answer_ms = 2000) {
        Result<std::string> r =
            precipitation_exchange(transport, precipitation_request_telegram4(address), timing(answer_ms));
        fault = r.fault;
        return r.value;
    }
};
// The cases that measure the link's waits.
struct PrecipitationLinkTiming : PrecipitationLink {};

TEST_F(PrecipitationLink, SendsTwoAddressDigitsCommandAndCarriageReturn) {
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
        const auto answer = exchange(row.address);
        peer.stop();
        EXPECT_EQ(got, row.frame) << "address " << int{row.address};
        EXPECT_EQ(answer, "A\r");
    }
}

TEST_F(PrecipitationLink, AddressAbove99MakesNoConnection) {
    FakePeer peer([](PeerConnection&) {});
    target(peer);
    const auto answer = exchange(100);
    peer.stop();
    EXPECT_FALSE(answer);
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(PrecipitationLink, AnswerEndsAtFirstCarriageReturnAndConnectionCloses) {
    bool hung_up = false;  // by the tool, as the monitor saw it
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('\r');
        // bytes of every code come back unchanged
        c.write(std::string("\x02\xE4\xFF;1\r\n\x03", 8));
        hung_up = c.wait_closed();
    });
    target(peer);
    EXPECT_EQ(exchange(), std::string("\x02\xE4\xFF;1\r", 6));
    ASSERT_TRUE(peer.wait_finished());
    EXPECT_TRUE(hung_up);
}

TEST_F(PrecipitationLink, CarriageReturnAloneIsNoAnswer) {
    FakePeer peer([](PeerConnection& c) {
        c.read_until('\r');
        c.write("\r");
    });
    target(peer);
    EXPECT_FALSE(exchange());
    EXPECT_EQ(fault.status, LinkStatus::Invalid);
    EXPECT_EQ(fault.code, FaultCode::EmptyLine);
}

TEST_F(PrecipitationLinkTiming, RefusedConnectionIsNoAnswerAtOnce) {
    target(testing::refused_port());
    const auto start = Clock::now();
    EXPECT_FALSE(exchange());
    EXPECT_TRUE(took(ms_since(start), 0));
    EXPECT_EQ(fault.status, LinkStatus::Refused);
}

TEST_F(PrecipitationLink, BytesAfterTheLineDoNotReachTheNextExchange) {
    FakePeer peer([](PeerConnection& c) {
        c.read_until('\r');
        c.write(c.index() == 0 ? "FIRST\rSTALE\r" : "SECOND\r");
        c.wait_closed();
    });
    target(peer);
    EXPECT_EQ(exchange(), "FIRST\r");
    EXPECT_EQ(exchange(), "SECOND\r");
}

// The answer deadline bounds every wait, the last read included (no read
// may run past it any more).
TEST_F(PrecipitationLinkTiming, SilentDeviceEndsAtTheDeadline) {
    bool hung_up = false;
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('\r');
        c.write("partial");  // no carriage return: dropped
        hung_up = c.wait_closed();
    });
    target(peer);
    const auto start = Clock::now();
    EXPECT_FALSE(exchange(0, 400));
    EXPECT_TRUE(took(ms_since(start), 400));
    EXPECT_EQ(fault.status, LinkStatus::TimedOut);
    ASSERT_TRUE(peer.wait_finished());
    EXPECT_TRUE(hung_up);
}

TEST_F(PrecipitationLinkTiming, DeviceClosingWithoutLineEndIsNoAnswerAtTheDeadlineWithoutSpinning) {
    FakePeer peer([](PeerConnection& c) {
        c.read_until('\r');
        c.write("12;34");
        c.close();
    });
    target(peer);
    const std::clock_t cpu_start = std::clock();
    const auto start = Clock::now();
    const auto answer = exchange(0, 500);
    const auto elapsed = ms_since(start);
    const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    EXPECT_FALSE(answer);
    EXPECT_TRUE(took(elapsed, 500));
    EXPECT_EQ(fault.status, LinkStatus::HungUp);
    // waiting on a closed connection must not burn the processor
    EXPECT_LT(cpu_ms, elapsed / 4.0);
}

TEST_F(PrecipitationLinkTiming, EndlessStreamWithoutLineEndIsCutOff) {
    FakePeer peer([](PeerConnection& c) {
        c.read_until('\r');
        const std::string chunk(4096, 'A');
        // far more than any answer line may have; stops when the tool hangs up
        for (int i = 0; i < 256 && !c.wait_closed(0); ++i) c.write(chunk);
    });
    target(peer);
    const auto start = Clock::now();
    const auto answer = exchange(0, 5000);
    const auto elapsed = ms_since(start);
    peer.stop();
    EXPECT_FALSE(answer);
    EXPECT_EQ(fault.code, FaultCode::TooLong);
    EXPECT_LT(elapsed, 3000) << "the link waited for the deadline instead of giving up at its cap";
}

TEST_F(PrecipitationLink, LongestAcceptedLineFitsTheCap) {
    // a line that reaches the cap with its carriage return is still an answer
    const std::string line = std::string(kPrecipitationMaxAnswerBytes - 1, 'B') + "\r";
    FakePeer peer([&](PeerConnection& c) {
        c.read_until('\r');
        c.write(line);
    });
    target(peer);
    EXPECT_EQ(exchange(0, 3000), line);
}

}  // namespace
}  // namespace st
