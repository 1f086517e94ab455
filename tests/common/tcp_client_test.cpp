// The shared TCP client against scripted peers on loopback.
#include "common/tcp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common/errors.h"
#include "fake_peer.h"
#include "test_support.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::PeerConnection;
using Clock = std::chrono::steady_clock;

using testing::ms_since;
using testing::took;

// Gives the client time-outs of one second, so that a peer that fails to answer ends a test soon.
// A test that needs another time-out has to set it after this call, which would otherwise
// overwrite it.
void aim(TcpClient& c, uint16_t port) {
    testing::aim(c, port);
    c.ConnectTimeout = 1000;
    c.ReadTimeout = 1000;
}

TEST(TcpClient, RefusedConnectRaisesAndIsTraced) {
    TcpClient c;
    aim(c, testing::refused_port());
    std::vector<TrafficEvent::Kind> kinds;
    c.set_observer([&](const TrafficEvent& e) { kinds.push_back(e.kind); });
    EXPECT_THROW(c.Connect(), IoError);
    EXPECT_FALSE(c.Connected());
    // One event and no more: a refused attempt reports neither a Connect before the failure nor a
    // Disconnect after it.
    EXPECT_EQ(kinds, std::vector<TrafficEvent::Kind>{TrafficEvent::Kind::ConnectFailed});
}

TEST(TcpClientTiming, ConnectGivesUpAfterConnectTimeout) {
    testing::HangingPort hanging;
    TcpClient c;
    aim(c, hanging.port());
    c.ConnectTimeout = 200;
    const auto start = Clock::now();
    // Caught by hand because the message matters too: it must name the time-out, which tells this
    // failure from a refused connection.
    try {
        c.Connect();
        ADD_FAILURE() << "connect did not time out";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(took(ms_since(start), 200));
    EXPECT_FALSE(c.Connected());
}

TEST(TcpClient, ReadsWhatArrivesInPiecesAndKeepsTheRest) {
    FakePeer peer([](PeerConnection& p) {
        p.write("ab");
        p.pause(50);  // so the bytes come in two pieces
        p.write("cdef");
        p.wait_closed();
    });
    TcpClient c;
    aim(c, peer.port());
    c.Connect();
    std::string buf = "x";
    // Three bytes are more than the first piece holds, so the read has to wait for the second. It
    // appends to what the caller's buffer already has, \"x\" + \"abc\", and leaves \"def\" in the
    // input buffer.
    c.ReadBytes(buf, 3);
    EXPECT_EQ(buf, "xabc");
    // With false as the third argument the caller's text is replaced rather than extended, so only
    // \"d\" is left in it.
    c.ReadBytes(buf, 1, false);
    EXPECT_EQ(buf, "d");
    // a count of the buffered size takes what is there without waiting
    while (c.InputBufferSize() < 2) c.CheckForDataOnSource(100);
    c.ReadBytes(buf, c.InputBufferSize(), false);
    EXPECT_EQ(buf, "ef");
    EXPECT_TRUE(c.InputBufferIsEmpty());
    c.Disconnect();
    EXPECT_FALSE(c.Connected());
}

TEST(TcpClientTiming, ReadRaisesAfterReadTimeout) {
    FakePeer peer([](PeerConnection& p) { p.wait_closed(); });
    TcpClient c;
    aim(c, peer.port());
    c.ReadTimeout = 150;
    c.Connect();
    std::string buf;
    const auto start = Clock::now();
    EXPECT_THROW(c.ReadBytes(buf, 1), IoError);
    EXPECT_TRUE(took(ms_since(start), 150));
    // Running out of time is no loss of the connection: the read raises, yet the client stays
    // connected.
    EXPECT_TRUE(c.Connected());
}

TEST(TcpClientTiming, PeerCloseIsSeenAtOnce) {
    FakePeer peer([](PeerConnection& p) {
        p.write("z");
        p.close();
    });
    TcpClient c;
    aim(c, peer.port());
    c.ReadTimeout = 5000;
    c.Connect();
    std::string buf;
    c.ReadBytes(buf, 1);
    EXPECT_EQ(buf, "z");
    const auto start = Clock::now();
    // The peer's close ends the wait, not the read time-out. From here on the client counts as
    // disconnected, and the two checks below raise as well.
    EXPECT_THROW(c.ReadBytes(buf, 1), IoError);
    EXPECT_TRUE(took(ms_since(start), 0));  // the read time-out is 5 s
    EXPECT_FALSE(c.Connected());
    EXPECT_THROW(c.CheckForGracefulDisconnect(true), IoError);
    EXPECT_THROW(c.CheckForDataOnSource(10), IoError);
}

TEST(TcpClient, BufferedBytesOutliveThePeersClose) {
    FakePeer peer([](PeerConnection& p) {
        p.write("abc");
        p.close();
    });
    TcpClient c;
    aim(c, peer.port());
    c.Connect();
    // Without this wait the client might look before the peer has closed, and the test would no
    // longer show that unread bytes keep the client connected.
    ASSERT_TRUE(peer.wait_finished());  // written and closed
    EXPECT_TRUE(c.CheckForDataOnSource(200));
    EXPECT_EQ(c.InputBufferSize(), 3u);
    EXPECT_TRUE(c.Connected());  // the bytes can still be read
    std::string buf;
    c.ReadBytes(buf, 3);
    EXPECT_EQ(buf, "abc");
}

TEST(TcpClientTiming, CheckForDataWaitsAtMostItsTime) {
    FakePeer peer([](PeerConnection& p) { p.wait_closed(); });
    TcpClient c;
    aim(c, peer.port());
    c.Connect();
    const auto start = Clock::now();
    EXPECT_FALSE(c.CheckForDataOnSource(100));
    EXPECT_TRUE(took(ms_since(start), 100));
    // The wait that ran out must not have been taken for a closed connection.
    c.CheckForGracefulDisconnect(true);  // still open: no error
}

TEST(TcpClient, WritesAndGracefulDisconnectCheck) {
    std::promise<std::string> got;
    // The promise carries the received bytes from the peer's script to the test; get() below
    // blocks until the script has read its five bytes.
    FakePeer peer([&](PeerConnection& p) { got.set_value(p.read(5)); });
    TcpClient c;
    aim(c, peer.port());
    EXPECT_THROW(c.WriteDirect("x"), IoError);  // not connected
    c.Connect();
    // The length is given because the text starts with a NUL byte, at which a string built from
    // the bare literal would end. Binary data must pass unchanged.
    c.WriteDirect(std::string("\x00\x01zA}", 5));
    c.Disconnect();
    EXPECT_EQ(got.get_future().get(), std::string("\x00\x01zA}", 5));
    EXPECT_THROW(c.CheckForGracefulDisconnect(true), IoError);
    c.CheckForGracefulDisconnect(false);  // asked not to raise
}

TEST(TcpClient, EveryConnectStartsWithEmptyBuffers) {
    FakePeer peer([](PeerConnection& p) {
        // The first connection sends \"old\" and a later one \"new\", so the bytes read at the end
        // tell which connection they came from.
        p.write(p.index() == 0 ? "old" : "new");
        p.wait_closed();
    });
    TcpClient c;
    aim(c, peer.port());
    c.Connect();
    while (c.InputBufferSize() < 3) c.CheckForDataOnSource(100);
    // \"old\" is buffered but unread at this point. If it outlived the disconnect and the discard,
    // the read after the second Connect would return it in place of \"new\".
    c.Disconnect();
    c.discard_io_handler();
    EXPECT_TRUE(c.InputBufferIsEmpty());
    c.Connect();
    std::string buf;
    c.ReadBytes(buf, 3);
    EXPECT_EQ(buf, "new");
}

TEST(TcpClient, FloodingPeerCannotGrowTheInputBuffer) {
    FakePeer peer([](PeerConnection& p) {
        const std::string chunk(64 * 1024, 'x');
        // Eight chunks of 64 KiB make 512 KiB, which has to be at least the buffer's cap for the
        // equality below to hold.
        for (int i = 0; i < 8; ++i) p.write(chunk);  // blocks once the tool stops reading
        p.wait_closed(2000);
    });
    TcpClient c;
    aim(c, peer.port());
    c.Connect();
    // Fifty rounds of at most 20 ms give the buffer time to fill without reading from it; once it
    // is full, further rounds must not enlarge it.
    for (int i = 0; i < 50; ++i) c.CheckForDataOnSource(20);
    EXPECT_LE(c.InputBufferSize(), TcpClient::kInputBufferCap);
    EXPECT_EQ(c.InputBufferSize(), TcpClient::kInputBufferCap);
    std::string buf;
    EXPECT_THROW(c.ReadBytes(buf, TcpClient::kInputBufferCap + 1), IoError);
    c.Disconnect();
}

TEST(TcpClient, TrafficObserverSeesTheWholeExchange) {
    // The peer reads before it answers, which fixes the order of the events: the write is reported
    // before the reply arrives.
    FakePeer peer([](PeerConnection& p) {
        p.read(2);
        p.write("ok");
        p.wait_closed();
    });
    TcpClient c;
    aim(c, peer.port());
    std::vector<TrafficEvent> events;
    c.set_observer([&](const TrafficEvent& e) { events.push_back(e); });
    c.Connect();
    c.WriteDirect("hi");
    std::string buf;
    c.ReadBytes(buf, 2);
    c.Disconnect();
    // Stops the test on a wrong count, since the lines below index the first four events.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, TrafficEvent::Kind::Connect);
    EXPECT_EQ(events[1].kind, TrafficEvent::Kind::Write);
    EXPECT_EQ(events[1].data, "hi");
    EXPECT_EQ(events[2].kind, TrafficEvent::Kind::Receive);
    EXPECT_EQ(events[2].data, "ok");
    EXPECT_EQ(events[3].kind, TrafficEvent::Kind::Disconnect);
    EXPECT_EQ(events[0].port, peer.port());
    EXPECT_LE(events[0].when, events[3].when);
}

}  // namespace
}  // namespace st
