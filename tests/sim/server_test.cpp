// The simulator's server: recognising the sensor kind from the first bytes,
// and staying up whatever a client sends.
#include "server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/errors.h"
#include "common/tcp_client.h"

namespace st::sim {
namespace {

struct Running {
    Running() {
        port = server.listen("127.0.0.1", 0);
        server.start();
    }
    Server server;
    uint16_t port = 0;
};

void send_and_close(uint16_t port, const std::string& bytes, int linger_ms = 100) {
    TcpClient c;
    c.Host = "127.0.0.1";
    c.Port = port;
    c.ConnectTimeout = 5000;
    c.Connect();
    c.WriteDirect(bytes);
    // give the server time to read before the connection goes
    try {
        c.CheckForDataOnSource(linger_ms);
    } catch (const IoError&) {
    }
    c.Disconnect();
}

TEST(SimServer, RecognisesEveryKindFromItsFirstRequest) {
    const struct {
        const char* kind;
        std::string first_bytes;
    } cases[] = {
        {"light", std::string("\0zaAA#165{$}", 12)},
        {"precipitation", "00TR00004\r"},
        {"hygro_thermo", std::string("\x01\x04\x00\x00\x00\x08\xF1\xCC", 8)},
        {"climate", std::string("\x01\x03\x9C\x47\x00\x02\x5A\x4E", 8)},
        {"climate", std::string("\x01\x04\x88\xB9\x00\x58\x0B\xB5", 8)},
        {"climate", "01SN\r"},
        {"climate", "01TR4\r"},
        {"visibility", "\r\x05PW A1 0\r"},
        {"visibility", "OPEN A1\r"},
        {"visibility", "STA\r"},
        {"visibility", "CLOSE\r"},
        {"ispin", std::string("\x00\x01\x00\x00\x00\x06\x01\x03\xA0\x8B\x00\x3C", 12)},
        {"ispin", std::string("\x00\x7A\x00\x00\x00\x06\x01\x03\xA0\x8B\x00\x3C", 12)},
        {"converter", "GET /deviceinfo.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        Running sim;
        send_and_close(sim.port, c.first_bytes);
        sim.server.stop();
        for (const auto& k : device_kinds()) {
            EXPECT_EQ(sim.server.connections(k.name), k.name == c.kind ? 1 : 0)
                << "request for " << c.kind << " counted as " << k.name;
        }
        EXPECT_EQ(sim.server.received(c.kind).substr(0, c.first_bytes.size()), c.first_bytes) << c.kind;
    }
}

TEST(SimServer, ClosesOnUnknownRequestsAndKeepsServing) {
    Running sim;
    TcpClient c;
    c.Host = "127.0.0.1";
    c.Port = sim.port;
    c.ReadTimeout = 2000;
    c.Connect();
    c.WriteDirect("HELLO\r\n");
    std::string buf;
    EXPECT_THROW(c.ReadBytes(buf, 1), IoError);  // closed by the simulator, not timed out
    EXPECT_FALSE(c.Connected());
    c.Disconnect();

    send_and_close(sim.port, "00TR00004\r");
    EXPECT_EQ(sim.server.connections("precipitation"), 1);
}

TEST(SimServer, SurvivesFloodsAndTooManyClients) {
    Running sim;
    // a request that never tells its kind is cut off at the recognition cap
    send_and_close(sim.port, std::string("OPE"));
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (size_t i = 0; i < Server::kMaxConnections + 8; ++i) {
        auto c = std::make_unique<TcpClient>();
        c->Host = "127.0.0.1";
        c->Port = sim.port;
        c->ConnectTimeout = 5000;  // a loaded machine may retry a handshake
        c->Connect();
        clients.push_back(std::move(c));
    }
    clients.clear();
    for (int i = 0; i < 20; ++i) send_and_close(sim.port, std::string(70000, '\0'), 0);
    send_and_close(sim.port, "00TR00004\r");
    EXPECT_EQ(sim.server.connections("precipitation"), 1);
}

TEST(SimServer, ClientsBeyondTheLimitWaitForAFreeSlot) {
    // Clients that connected and left before the simulator took them still
    // wait in the listen queue; they must not crowd out the one behind them.
    Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    auto aimed = [port] {
        auto c = std::make_unique<TcpClient>();
        c->Host = "127.0.0.1";
        c->Port = port;
        c->ConnectTimeout = 5000;
        c->ReadTimeout = 3000;
        return c;
    };
    std::vector<std::unique_ptr<TcpClient>> gone;
    for (size_t i = 0; i < Server::kMaxConnections + 8; ++i) {
        gone.push_back(aimed());
        gone.back()->Connect();
    }
    gone.clear();
    auto last = aimed();
    last->Connect();
    last->WriteDirect("00TR00004\r");
    server.start();
    std::string answer;
    EXPECT_NO_THROW(last->ReadBytes(answer, 1));
    EXPECT_EQ(server.connections("precipitation"), 1);
}

TEST(SimServer, ScenariosAreCheckedByName) {
    Server server;
    EXPECT_EQ(server.scenario("light"), "healthy");
    server.set_scenario("light", "silence");
    EXPECT_EQ(server.scenario("light"), "silence");
    EXPECT_THROW(server.set_scenario("light", "no-such"), std::invalid_argument);
    EXPECT_THROW(server.set_scenario("thermometer", "healthy"), std::invalid_argument);
    for (const auto& k : device_kinds()) {
        ASSERT_FALSE(k.scenarios.empty()) << k.name;
        EXPECT_EQ(k.scenarios.front(), "healthy") << k.name;
    }
}

TEST(SimServer, StopsPromptlyWithOpenConnections) {
    auto sim = std::make_unique<Running>();
    TcpClient c;
    c.Host = "127.0.0.1";
    c.Port = sim->port;
    c.Connect();
    const auto start = std::chrono::steady_clock::now();
    sim.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace st::sim
