// The link layer on the TCP transport against scripted devices on loopback:
// what one reception takes, when it gives up, and what it reports.
#include "common/link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "checks.h"
#include "common/cancel.h"
#include "common/tcp_transport.h"
#include "fake_peer.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::ms_since;
using testing::PeerConnection;
using testing::took;
using Clock = std::chrono::steady_clock;
using Kind = TrafficEvent::Kind;

// A frame ends with '|'; '!' can never be part of one.
FrameCut cut_bar(std::string_view received) {
    // The whole buffer is searched for '!' before the bar is looked for, so "ab|!" is invalid even
    // though a complete frame stands in front.
    if (received.find('!') != std::string_view::npos) return FrameCut::invalid(FaultCode::NotThisKind);
    const size_t bar = received.find('|');
    // The length counts the bar itself: in "abcd|ef|" the bar is at 4, so the frame is 5 bytes
    // long and "ef|" is left over.
    return bar == std::string_view::npos ? FrameCut::incomplete() : FrameCut::complete(bar + 1);
}

// One value sets all three waits of a reception, while connecting keeps its own 1000 ms. Fields
// not set here keep the defaults of Timing.
Timing quick(int answer_ms = 1000) {
    Timing t;
    t.connect_ms = 1000;
    t.first_byte_ms = t.between_bytes_ms = t.answer_ms = answer_ms;
    return t;
}

struct Aimed {
    explicit Aimed(uint16_t port) {
        transport.set_target({"127.0.0.1", port});
        // The callback holds this object's address, so an Aimed must stay where it was built for
        // as long as its transport can report events.
        transport.set_traffic_observer([this](const TrafficEvent& e) { kinds.push_back(e.kind); });
    }
    TcpTransport transport;
    std::vector<Kind> kinds;
};

TEST(Link, RefusedConnectionIsAValueWithItsCause) {
    Aimed a(testing::refused_port());
    const Reception r = exchange(a.transport, "x", cut_bar, quick());
    EXPECT_EQ(r.fault.status, LinkStatus::Refused);
    EXPECT_EQ(r.fault.endpoint, a.transport.target().text());
    // A refused connection reports this one event, with neither Connect before it nor Disconnect
    // after it.
    EXPECT_EQ(a.kinds, std::vector<Kind>{Kind::ConnectFailed});
    // The count takes in attempts: the one that was refused counts as 1.
    EXPECT_EQ(a.transport.opens(), 1);
    EXPECT_FALSE(a.transport.is_open());
    EXPECT_EQ(fault_words(r.fault), "connection refused by " + a.transport.target().text());
}

TEST(Link, AFrameInPiecesAndTheBytesBehindItStayForTheNextReception) {
    FakePeer peer([](PeerConnection& p) {
        EXPECT_EQ(p.read(2), "hi");
        p.write("ab");
        p.pause(50);  // so the first frame comes in two pieces
        // The end of the first frame and the whole second one go out in a single write, so the
        // link may read "ef|" while it is still after "cd|" and has to keep it.
        p.write("cd|ef|");
        p.wait_closed();
    });
    Aimed a(peer.port());
    {
        // The link lives in a block of its own so that its destructor closes the connection before
        // the peer and the recorded events are checked.
        Link link(a.transport);
        ASSERT_TRUE(link.open(quick()).ok());
        ASSERT_TRUE(link.send("hi", quick()).ok());
        const Reception first = link.receive(cut_bar, quick());
        EXPECT_TRUE(first.ok());
        EXPECT_EQ(first.frame, "abcd|");
        // The clock starts after the first reception, so the peer's pause of 50 ms is not part of
        // the time measured.
        const auto start = Clock::now();
        const Reception second = link.receive(cut_bar, quick());
        EXPECT_EQ(second.frame, "ef|");
        EXPECT_LT(ms_since(start), 50) << "the second frame was there already";
    }  // the link closes its connection
    EXPECT_TRUE(peer.wait_finished(1, 3000));
    // This has to be an ASSERT, as the lines below index into the list. The number of events in
    // the middle depends on how TCP delivers the pieces, so only the first two and the last are
    // pinned down.
    ASSERT_GE(a.kinds.size(), 4u);
    EXPECT_EQ(a.kinds.front(), Kind::Connect);
    EXPECT_EQ(a.kinds[1], Kind::Write);
    EXPECT_EQ(a.kinds.back(), Kind::Disconnect);
}

TEST(Link, EveryConnectionStartsWithoutTheBytesOfTheLast) {
    FakePeer peer([](PeerConnection& p) {
        p.read(1);
        // The first connection sends two frames and only one is taken. If the leftover "old|"
        // outlived the connection, it would come back as the second answer in place of "new|".
        p.write(p.index() == 0 ? "old|old|" : "new|");
        p.wait_closed();
    });
    Aimed a(peer.port());
    EXPECT_EQ(exchange(a.transport, "?", cut_bar, quick()).frame, "old|");
    EXPECT_EQ(exchange(a.transport, "?", cut_bar, quick()).frame, "new|");
    EXPECT_EQ(a.transport.opens(), 2);
}

// An answer that runs until the device hangs up: after a head ending in
// ':' the rest comes until the close; before it, a close is a hang-up.
TEST(Link, AnAnswerTheCutterLetsRunToTheCloseEndsThere) {
    const auto cut_until_close = [](std::string_view received) {
        return received.find(':') == std::string_view::npos ? FrameCut::incomplete() : FrameCut::until_close();
    };
    FakePeer peer([](PeerConnection& p) {
        p.read(1);
        // Both connections are closed by the device. Only the first has sent a ':' by then, so its
        // close completes the answer and the second one's is a hang-up.
        p.write(p.index() == 0 ? "head:rest" : "head");
        p.close();
    });
    Aimed a(peer.port());
    const Reception whole = exchange(a.transport, "?", cut_until_close, quick());
    EXPECT_TRUE(whole.ok());
    EXPECT_EQ(whole.frame, "head:rest");
    EXPECT_EQ(exchange(a.transport, "?", cut_until_close, quick()).fault.status, LinkStatus::HungUp);
}

TEST(Link, BytesThatCannotBeTheAnswerEndTheReceptionAtOnce) {
    FakePeer peer([](PeerConnection& p) {
        p.read(1);
        if (p.index() == 0) {
            p.write("ab!");
        } else {
            // 71680 bytes with neither '|' nor '!' leave the cutter at incomplete however much
            // arrives, so the byte cap is what has to end this reception.
            p.write(std::string(70 * 1024, 'x'));
        }
        p.wait_closed();
    });
    Aimed a(peer.port());
    const Reception invalid = exchange(a.transport, "?", cut_bar, quick());
    EXPECT_EQ(invalid.fault.status, LinkStatus::Invalid);
    EXPECT_EQ(invalid.fault.code, FaultCode::NotThisKind);
    EXPECT_EQ(invalid.fault.first_bytes, "ab!") << "the fault shows what came";
    Timing capped = quick();
    capped.max_answer_bytes = 1000;
    const Reception flood = exchange(a.transport, "?", cut_bar, capped);
    EXPECT_EQ(flood.fault.status, LinkStatus::Invalid);
    EXPECT_EQ(flood.fault.code, FaultCode::TooLong);
    EXPECT_EQ(flood.fault.first_bytes.size(), Fault::kFirstBytes) << "a fault keeps only the first bytes";
    EXPECT_EQ(flood.received.size(), 1000u) << "nothing is read beyond the cap";
}

// One row per rule of the timing table, against a device that behaves as
// the row says. Each reception ends at the time its row mandates.
TEST(LinkTiming, EachWaitEndsAtItsLimit) {
    enum class Device { Silent, Trickles, PausesAfterOneByte, AnswersAtOnce, HangsUp };
    struct Row {
        const char* name;
        Device device;
        Timing timing;
        LinkStatus status;
        long long mandated_ms;
        const char* received;  // nullptr: not checked
    };
    // The arguments are the quiet time, the wait for the first byte, the wait between bytes and
    // the limit for the whole answer, in milliseconds, then whether a hang-up is sat out.
    const auto row_timing = [](int quiet, int first, int between, int answer, bool sit_out) {
        Timing t = quick();
        t.quiet_ms = quiet;
        t.first_byte_ms = first;
        t.between_bytes_ms = between;
        t.answer_ms = answer;
        t.sit_out_hang_up = sit_out;
        return t;
    };
    // In each timeout row the limit under test is the shortest that applies, so the elapsed time
    // shows which one ended the wait. The trickling device sends a byte about every 50 ms, never
    // reaches the 1000 ms between bytes, and is ended by the 400 ms for the whole answer. How many
    // bytes came by then depends on scheduling, hence nullptr. The two hang-up rows differ only in
    // the last flag: 0 ms without it, the full 600 ms with it.
    const Row rows[] = {
        {"first byte", Device::Silent, row_timing(0, 200, 1000, 1000, false), LinkStatus::Silent, 200, ""},
        {"whole answer", Device::Trickles, row_timing(0, 1000, 1000, 400, false), LinkStatus::TimedOut, 400, nullptr},
        {"between bytes", Device::PausesAfterOneByte, row_timing(0, 1000, 200, 1000, false), LinkStatus::TimedOut, 200,
         "a"},
        {"fixed quiet time", Device::AnswersAtOnce, row_timing(300, 1000, 1000, 1000, false), LinkStatus::Ok, 300,
         "abc|"},
        {"take what is there", Device::AnswersAtOnce, row_timing(0, 1000, 0, 1000, false), LinkStatus::Ok, 0, "abc|"},
        {"hang-up ends it", Device::HangsUp, row_timing(0, 1000, 1000, 600, false), LinkStatus::HungUp, 0, "ab"},
        {"hang-up sat out", Device::HangsUp, row_timing(0, 1000, 1000, 600, true), LinkStatus::HungUp, 600, "ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePeer peer([&row](PeerConnection& p) {
            p.read(1);
            switch (row.device) {
                case Device::Silent: break;
                case Device::Trickles:
                    // 40 bytes at 50 ms each last about two seconds, well past the 400 ms limit of
                    // the row, so the device does not fall silent first.
                    for (int i = 0; i < 40; ++i) {
                        p.write("x");
                        p.pause(50);
                    }
                    break;
                case Device::PausesAfterOneByte:
                    p.write("a");
                    // The pause outlasts every limit of the row, so neither a second byte nor a
                    // close can end the wait early.
                    p.pause(1500);
                    break;
                case Device::AnswersAtOnce: p.write("abc|"); break;
                case Device::HangsUp:
                    p.write("ab");
                    p.close();
                    // The script has closed the connection itself, so it returns instead of going
                    // on to wait for the client's close.
                    return;
            }
            p.wait_closed(3000);
        });
        Aimed a(peer.port());
        const auto start = Clock::now();
        const Reception r = exchange(a.transport, "?", cut_bar, row.timing);
        EXPECT_TRUE(took(ms_since(start), row.mandated_ms));
        EXPECT_EQ(r.fault.status, row.status) << link_status_text(r.fault.status);
        if (row.received != nullptr) {
            EXPECT_EQ(r.received, row.received);
        }
    }
}

TEST(LinkTiming, AStopEndsAWaitAndTheConnection) {
    FakePeer peer([](PeerConnection& p) {
        p.read(1);
        EXPECT_TRUE(p.wait_closed(5000)) << "the connection outlived the stop";
    });
    Aimed a(peer.port());
    Cancellation cancellation;
    // The exchange below is not handed the cancellation as an argument; this scope is what ties
    // the two together, so it must be in place before the wait starts.
    const CancelScope scope(&cancellation);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancellation.request();
    });
    const auto start = Clock::now();
    // With limits of 5000 ms, no timeout can come before the stop that is requested after 100 ms.
    EXPECT_THROW(exchange(a.transport, "?", cut_bar, quick(5000)), Cancelled);
    // The thread refers to the cancellation on this stack and must be joined before either is
    // destroyed. EXPECT_THROW lets the test go on after a failure, so the join is still reached.
    stopper.join();
    EXPECT_TRUE(took(ms_since(start), 100, testing::kStopWithinMs));
    EXPECT_FALSE(a.transport.is_open());
    EXPECT_TRUE(peer.wait_finished(1, 3000));
}

}  // namespace
}  // namespace st
