// The scripted loopback peer itself: a script that raises fails the test
// and ends only its connection; the peer serves the next one.
#include "fake_peer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/errors.h"
#include "test_support.h"
#include "wire_client.h"

namespace st {
namespace {

using testing::FakePeer;
using testing::PeerConnection;

TEST(FakePeer, AScriptThatRaisesFailsTheTestAndThePeerGoesOn) {
    // The peer lives inside the macro's statement, so what is checked afterwards is copied into
    // variables out here.
    std::string first;
    std::string second;
    std::vector<std::string> errors;
    int connections = 0;
    // The failure is reported from the peer's thread, hence the form for all threads. It demands
    // exactly one failure with this text, so the checks on the results stay outside, where they
    // count as usual.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            FakePeer peer([](PeerConnection& p) {
                if (p.index() == 0) throw std::runtime_error("script broke");
                // Sends the request head back: 14 characters and two line ends of 2 bytes make the
                // 18 bytes read below.
                p.write(p.read_until("\r\n\r\n"));
            });
            testing::WireClient c;
            c.port = peer.port();
            c.read_timeout_ms = 3000;
            c.connect();
            try {
                c.read(first, 1);  // the peer hangs up on the raising script
            } catch (const IoError&) {}
            c.disconnect();
            c.connect();
            c.write("GET / HTTP/1.0\r\n\r\n");
            c.read(second, 18);
            c.disconnect();
            peer.wait_finished(2);
            errors = peer.script_errors();
            connections = peer.connections();
        },
        "connection 0: the script raised: script broke");
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(errors, std::vector<std::string>{"script broke"});
    EXPECT_EQ(connections, 2);
}

TEST(FakePeerTiming, APauseEndsWhenThePeerStops) {
    // Declared before the peer, so it outlives the thread that writes it.
    bool paused_out = false;
    FakePeer peer([&](PeerConnection& p) {
        p.write("!");
        p.pause(60000);
        paused_out = true;
    });
    testing::WireClient c;
    c.port = peer.port();
    c.read_timeout_ms = 3000;
    c.connect();
    std::string started;
    // Without this wait, stop could come before the connection is accepted; the script would then
    // never run and paused_out would stay false.
    c.read(started, 1);  // the script runs
    const auto start = std::chrono::steady_clock::now();
    peer.stop();
    EXPECT_TRUE(testing::took(testing::ms_since(start), 0));
    // stop has joined the script's thread, so its write is complete and can be read without a
    // lock.
    EXPECT_TRUE(paused_out);
}

}  // namespace
}  // namespace st
