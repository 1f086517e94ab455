// The Windows transport and cancellation against real Winsock peers on
// loopback: what the sensor links above them rely on.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/cancel.h"
#include "common/transport.h"

namespace st {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Declared first in each test, so it is destroyed last: the transport and the peer are gone before
// WSACleanup() runs.
struct Winsock {
    Winsock() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

// A listener on 127.0.0.1 at a free port; `serve` runs once for the first
// connection on a thread of its own (with a blocking socket).
class Peer {
public:
    explicit Peer(std::function<void(SOCKET)> serve, int backlog = 1) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Zeroed, so sin_port is 0 and bind() picks the port; getsockname() then reads back which
        // one it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        int len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listener_, backlog);
        // With a null `serve` no thread starts and nothing is accepted; the test of failed
        // connects needs just the port number.
        if (serve) {
            // Started after listen(), so a client can connect as soon as the constructor returns,
            // even before accept() is reached.
            thread_ = std::thread([this, serve = std::move(serve)] {
                const SOCKET s = ::accept(listener_, nullptr, nullptr);
                // The listener was closed before anyone connected: there is nothing to serve.
                if (s == INVALID_SOCKET) return;
                serve(s);
                ::closesocket(s);
            });
        }
    }
    ~Peer() {
        ::closesocket(listener_);  // ends an accept() that still waits
        // Waits for `serve` to return, so a peer still in receive() needs its byte, or the end of
        // the connection, first.
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    // Marked invalid so that the destructor does not close a handle value that may by then belong
    // to another socket.
    void close_listener() { ::closesocket(listener_), listener_ = INVALID_SOCKET; }

private:
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
};

// Collects n bytes however TCP splits them; a close or an error before that gives back a shorter
// string.
std::string receive(SOCKET s, size_t n) {
    std::string got;
    char buf[256];
    while (got.size() < n) {
        // Never asks beyond n: with 1 of 4 bytes there, it asks for 3.
        const int r = ::recv(s, buf, static_cast<int>(std::min(sizeof buf, n - got.size())), 0);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// EXPECT, as gtest's ASSERT cannot be used in a function that returns a value; after a failed open
// the test goes on.
std::unique_ptr<Transport> connected(int port) {
    auto t = make_tcp_transport();
    t->set_target({"127.0.0.1", port});
    EXPECT_TRUE(t->open(2000).ok());
    return t;
}

TEST(WinsockTransport, ExchangesBytesAndSeesThePeerClose) {
    Winsock winsock;
    Peer peer([](SOCKET s) {
        const std::string asked = receive(s, 4);
        // The length is given because the text holds a NUL: 4 letters, CR, LF, NUL and 0xff make
        // 8. "what?" has only 5 bytes, so a wrong request ends the loop below with a failed
        // assertion at the close.
        const std::string answer = asked == "ping" ? std::string("pong\r\n\0\xff", 8) : "what?";
        ::send(s, answer.data(), static_cast<int>(answer.size()), 0);
    });
    auto t = connected(peer.port());
    ASSERT_TRUE(t->write("ping", Clock::now() + 2s).ok());
    std::string got;
    while (got.size() < 8) {
        ASSERT_EQ(t->read_some(got, 64, Clock::now() + 2s), ReadState::Data) << got;
    }
    EXPECT_EQ(got, std::string("pong\r\n\0\xff", 8));
    // The peer closes its socket once `serve` returns, which shows only after the 8 bytes are
    // taken.
    EXPECT_EQ(t->read_some(got, 64, Clock::now() + 2s), ReadState::Closed);
    t->close();
    EXPECT_FALSE(t->is_open());
}

TEST(WinsockTransport, ReadsNoMoreThanTheRoomAndKeepsTheRest) {
    Winsock winsock;
    Peer peer([](SOCKET s) {
        ::send(s, "abcdefgh", 8, 0);
        receive(s, 1);  // held open until the tool is done
    });
    auto t = connected(peer.port());
    // read_some() appends, so the room shrinks with what has arrived: after 1 byte, 2 are left.
    std::string got;
    while (got.size() < 3) ASSERT_EQ(t->read_some(got, 3 - got.size(), Clock::now() + 2s), ReadState::Data);
    EXPECT_EQ(got, "abc");
    while (got.size() < 8) ASSERT_EQ(t->read_some(got, 64, Clock::now() + 2s), ReadState::Data);
    EXPECT_EQ(got, "abcdefgh");
    // The byte the peer's receive() waits for, letting its thread end.
    t->write("x", Clock::now() + 1s);
}

TEST(WinsockTransport, FailedConnectsSayWhy) {
    Winsock winsock;
    // Takes a free port and gives it up again, so that nobody listens there.
    Peer closed(nullptr);
    const int refused_port = closed.port();
    closed.close_listener();
    struct Case {
        std::string host;
        int port;
        LinkStatus status;
        std::string detail;
    } cases[] = {
        {"127.0.0.1", refused_port, LinkStatus::Refused, "Connection refused"},
        {"127.0.0.1", 0, LinkStatus::ConnectFailed, "invalid port"},
        {"localhost", 9000, LinkStatus::ConnectFailed, "not an IPv4 address"},
    };
    for (const Case& c : cases) {
        auto t = make_tcp_transport();
        t->set_target({c.host, c.port});
        const StepResult r = t->open(2000);
        EXPECT_EQ(r.status, c.status) << c.host << ":" << c.port;
        EXPECT_EQ(r.detail, c.detail) << c.host << ":" << c.port;
        EXPECT_FALSE(t->is_open());
    }
}

TEST(WinsockTransport, ASilentPeerTimesOutAtTheDeadline) {
    Winsock winsock;
    // Sends nothing but keeps the connection open; a close would end the read as Closed, not
    // Timeout.
    Peer peer([](SOCKET s) { receive(s, 1); });
    auto t = connected(peer.port());
    std::string got;
    const auto start = Clock::now();
    EXPECT_EQ(t->read_some(got, 64, start + 300ms), ReadState::Timeout);
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_TRUE(got.empty());
    t->write("x", Clock::now() + 1s);
}

// A stop while a read waits ends it at once: the wait watches the
// cancellation's event, not a flag looked at now and then. The bound is
// far below the read's 10 s and leaves Wine's thread start-up room.
TEST(WinsockTransport, CancellingEndsAWaitingReadAndASleep) {
    Winsock winsock;
    Peer peer([](SOCKET s) { receive(s, 1); });
    auto t = connected(peer.port());
    for (const bool in_sleep : {false, true}) {
        // New for each round, so the sleep does not start with the read's request already made.
        Cancellation cancellation;
        std::atomic<bool> waiting{false};
        std::thread stopper([&] {
            while (!waiting.load()) std::this_thread::sleep_for(1ms);
            // Time for the main thread to get from setting the flag into its wait.
            std::this_thread::sleep_for(50ms);
            cancellation.request();
        });
        // Neither call below takes a cancellation as an argument; the scope is what ties this one
        // to them.
        const CancelScope scope(&cancellation);
        const auto start = Clock::now();
        waiting = true;
        std::string got;
        // The cast gives both branches the type void, as the conditional needs.
        EXPECT_THROW(in_sleep ? sleep_or_cancel(10000) : (void)t->read_some(got, 64, start + 10s), Cancelled);
        EXPECT_LT(Clock::now() - start, 1s) << (in_sleep ? "sleep" : "read");
        // Before the round ends, as the thread uses this round's `waiting` and `cancellation` by
        // reference.
        stopper.join();
    }
    t->write("x", Clock::now() + 1s);
}

}  // namespace
}  // namespace st
