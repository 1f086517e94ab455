// The simulator's server: recognising the sensor kind from the first bytes,
// staying up whatever a client or a device does, and playing a site of many
// addresses with a scenario of its own per address.
#include "server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/errors.h"
#include "site.h"
#include "test_support.h"
#include "wire_client.h"

namespace st::sim {
namespace {

using testing::ms_since;

struct Running {
    explicit Running(std::vector<DeviceKind> kinds = device_kinds()) : server(std::move(kinds)) {
        port = server.listen("127.0.0.1", 0);
        server.start();
    }
    Server server;
    uint16_t port = 0;
};

std::unique_ptr<testing::WireClient> client(uint16_t port, const std::string& host = "127.0.0.1") {
    auto c = std::make_unique<testing::WireClient>();
    c->host = host;
    c->port = port;
    c->connect_timeout_ms = 5000;  // a loaded machine may retry a handshake
    c->read_timeout_ms = 3000;
    return c;
}

// Sends the bytes on a connection of their own and hangs up; the server
// still reads what came before the close.
void send_and_close(uint16_t port, const std::string& bytes) {
    auto c = client(port);
    c->connect();
    c->write(bytes);
    c->disconnect();
}

// Lines the server logs, collected from its thread.
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    void attach(Server& server) {
        server.set_log([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    bool contains(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

// Kinds of the tests' own. "fragile" raises on "FAIL" and answers "FINE"
// with how many it has seen since it was made; "slow" answers every byte
// with 1 KiB, ten seconds later.
class Fragile : public Device {
public:
    void on_bytes(std::string_view in, std::vector<Reply>& replies) override {
        if (in.find("FAIL") != std::string_view::npos) throw std::runtime_error("simulated fault");
        if (in.find("FINE") != std::string_view::npos) replies.push_back({"ok " + std::to_string(++seen_) + "\n"});
    }

private:
    int seen_ = 0;
};

class Slow : public Device {
public:
    void on_bytes(std::string_view in, std::vector<Reply>& replies) override {
        for (size_t i = 0; i < in.size(); ++i) replies.push_back({std::string(1024, 's'), 10000, false});
    }
};

Claim first_byte_f(std::string_view b) { return b.empty() ? Claim::Maybe : b[0] == 'F' ? Claim::Yes : Claim::No; }
Claim first_byte_s(std::string_view b) { return b.empty() ? Claim::Maybe : b[0] == 'S' ? Claim::Yes : Claim::No; }
std::unique_ptr<Device> make_fragile(const std::string&) { return std::make_unique<Fragile>(); }
std::unique_ptr<Device> make_slow(const std::string&) { return std::make_unique<Slow>(); }

std::vector<DeviceKind> test_kinds() {
    return {{"fragile", {"healthy"}, first_byte_f, make_fragile}, {"slow", {"healthy"}, first_byte_s, make_slow}};
}

// Binds `count` addresses of a random loopback range on one free port,
// drawing again when something is in the way.
uint16_t listen_on_random_range(Server& server, size_t count, testing::LoopbackRange& range) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        range = testing::random_loopback_range(count);
        try {
            return server.listen_range(range.first, range.last, 0);
        } catch (const std::runtime_error&) {
            // taken there: another range
        }
    }
    return 0;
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
        SCOPED_TRACE(c.kind + (": " + c.first_bytes.substr(0, 6)));
        Running sim;
        send_and_close(sim.port, c.first_bytes);
        ASSERT_TRUE(sim.server.wait_for_connections(c.kind, 1, 5000));
        sim.server.stop();
        for (const auto& k : device_kinds()) {
            EXPECT_EQ(sim.server.connections(k.name), k.name == c.kind ? 1 : 0) << "counted as " << k.name;
        }
        EXPECT_EQ(sim.server.received(c.kind).substr(0, c.first_bytes.size()), c.first_bytes);
    }
}

TEST(SimServer, ClosesOnUnknownRequestsAndKeepsServing) {
    Running sim;
    auto c = client(sim.port);
    c->connect();
    c->write("HELLO\r\n");
    std::string buf;
    EXPECT_THROW(c->read(buf, 1), IoError);
    EXPECT_FALSE(c->connected()) << "closed by the simulator, not timed out";
    c->disconnect();

    send_and_close(sim.port, "00TR00004\r");
    EXPECT_TRUE(sim.server.wait_for_connections("precipitation", 1, 5000));
}

TEST(SimServer, SurvivesFloodsAndTooManyClients) {
    Running sim;
    // a request that never tells its kind is cut off at the recognition cap
    send_and_close(sim.port, std::string("OPE"));
    std::vector<std::unique_ptr<testing::WireClient>> clients;
    for (size_t i = 0; i < Server::kMaxConnections + 8; ++i) {
        clients.push_back(client(sim.port));
        clients.back()->connect();
    }
    clients.clear();
    for (int i = 0; i < 20; ++i) send_and_close(sim.port, std::string(70000, '\0'));
    send_and_close(sim.port, "00TR00004\r");
    EXPECT_TRUE(sim.server.wait_for_connections("precipitation", 1, 5000));
}

TEST(SimServer, ClientsBeyondTheLimitWaitForAFreeSlot) {
    // Clients that connected and left before the simulator took them still
    // wait in the listen queue; they must not crowd out the one behind them.
    Server server;
    const uint16_t port = server.listen("127.0.0.1", 0);
    std::vector<std::unique_ptr<testing::WireClient>> gone;
    for (size_t i = 0; i < Server::kMaxConnections + 8; ++i) {
        gone.push_back(client(port));
        gone.back()->connect();
    }
    gone.clear();
    auto last = client(port);
    last->connect();
    last->write("00TR00004\r");
    server.start();
    std::string answer;
    EXPECT_NO_THROW(last->read(answer, 1));
    EXPECT_EQ(server.connections("precipitation"), 1);
}

// Sockets that connect and say nothing hold every slot: while slots are
// short they are closed after kBusyIdleCloseMs, so the real check queued
// behind them is answered long before the 60 s idle close.
TEST(SimServer, IdleConnectionsMakeWayWhenSlotsAreShort) {
    Server server;
    server.set_max_connections(2);
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    std::vector<std::unique_ptr<testing::WireClient>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(client(port));
        idle.back()->connect();
    }
    auto real = client(port);
    real->read_timeout_ms = 20000;  // six idle ones, two at a time, 0.5 s each: about 1.5 s
    const auto t0 = std::chrono::steady_clock::now();
    real->connect();
    real->write("00TR00004\r");
    std::string answer;
    EXPECT_NO_THROW(real->read(answer, 1));
    EXPECT_LT(ms_since(t0), Server::kIdleCloseMs / 2);
    EXPECT_EQ(server.connections("precipitation"), 1);
}

// Connections that trickle a byte now and then, each well within the idle
// time, but never complete a request, hold every slot: while slots are
// short, only an answer counts, so they are closed kBusyIdleCloseMs after
// they were accepted and the real check queued behind them is answered.
TEST(SimServer, ConnectionsThatNeverCompleteARequestMakeWay) {
    constexpr int kSlots = 8;
    Server server;
    server.set_max_connections(kSlots);
    const uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    // a precipitation monitor's command line that never ends: no CR, ever
    std::vector<std::unique_ptr<testing::WireClient>> tricklers;
    for (int i = 0; i < kSlots; ++i) {
        tricklers.push_back(client(port));
        tricklers.back()->connect();
        tricklers.back()->write("00TR0000");
    }
    ASSERT_TRUE(server.wait_for_connections("precipitation", kSlots, 5000)) << "every slot taken";

    std::mutex mutex;
    std::condition_variable stop_cv;
    bool stop = false;
    std::thread trickle([&] {
        const auto every = std::chrono::milliseconds(Server::kBusyIdleCloseMs * 3 / 5);
        std::unique_lock lock(mutex);
        while (!stop_cv.wait_for(lock, every, [&] { return stop; })) {
            for (auto& t : tricklers) {
                if (!t) continue;
                try {
                    t->write("0");
                } catch (const IoError&) {
                    t.reset();  // closed by the simulator
                }
            }
        }
    });

    auto real = client(port);
    real->read_timeout_ms = 20 * Server::kBusyIdleCloseMs;
    real->connect();
    real->write("00TR00004\r");
    std::string answer;
    EXPECT_NO_THROW(real->read(answer, 1));
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    stop_cv.notify_all();
    trickle.join();
    EXPECT_EQ(server.connections("precipitation"), kSlots + 1);
}

// A client may shut down its side right after its request: it still gets
// the answer, then the end of the connection.
TEST(SimServer, AHalfClosedClientIsAnswered) {
    Running sim;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sim.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string request = "00TR00004\r";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    std::string answer;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1) << "no answer and no end";
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_FALSE(answer.empty());
    EXPECT_EQ(sim.server.connections("precipitation"), 1);
}

TEST(SimServer, AFaultyDeviceEndsOnlyItsOwnConnection) {
    LogLines log;  // outlives the server, which logs until it stops
    Running sim(test_kinds());
    log.attach(sim.server);
    auto steady = client(sim.port);
    steady->connect();
    steady->write("FINE");
    std::string answer;
    steady->read(answer, 5);
    EXPECT_EQ(answer, "ok 1\n");

    auto failing = client(sim.port);
    failing->connect();
    failing->write("FAIL");
    std::string buf;
    EXPECT_THROW(failing->read(buf, 1), IoError);
    EXPECT_FALSE(failing->connected()) << "closed by the simulator, not timed out";
    EXPECT_EQ(sim.server.faults(), 1);
    EXPECT_TRUE(log.contains("fragile failed (simulated fault), closing"));

    // the other connection is still served, by a device made anew
    answer.clear();
    steady->write("FINE");
    steady->read(answer, 5);
    EXPECT_EQ(answer, "ok 1\n");
}

TEST(SimServer, AnswersPilingUpUnreadAreCapped) {
    // A client that keeps asking a device that answers late would make the
    // simulator hold ever more answers: past the cap the connection goes.
    Running sim(test_kinds());
    auto c = client(sim.port);
    c->connect();
    c->write(std::string(2 * Server::kMaxPendingOutput / 1024, 'S'));
    std::string buf;
    EXPECT_THROW(c->read(buf, 1), IoError);
    EXPECT_FALSE(c->connected()) << "closed by the simulator, not timed out";
}

TEST(SimServer, ScenariosAndLimitsAreChecked) {
    Server server;
    EXPECT_EQ(server.scenario("light"), "healthy");
    server.set_scenario("light", "silence");
    EXPECT_EQ(server.scenario("light"), "silence");
    EXPECT_EQ(server.scenario_at("127.0.0.1", "light"), "silence");
    for (const auto& k : device_kinds()) {
        ASSERT_FALSE(k.scenarios.empty()) << k.name;
        EXPECT_EQ(k.scenarios.front(), "healthy") << k.name;
    }

    const struct {
        const char* name;
        std::function<void()> call;
    } refused[] = {
        {"unknown scenario", [&] { server.set_scenario("light", "no-such"); }},
        {"unknown kind", [&] { server.set_scenario("thermometer", "healthy"); }},
        {"bad address", [&] { server.set_address_scenario("127.0.0", "light", "healthy"); }},
        {"scenario of another kind", [&] { server.set_address_scenario("127.0.0.2", "light", "flood"); }},
        {"scenario of no kind", [&] { server.set_address_scenario("127.0.0.2", "*", "no-such"); }},
        {"no connections at once", [&] { server.set_max_connections(0); }},
        {"too many connections at once", [&] { server.set_max_connections(Server::kMaxConnectionsLimit + 1); }},
        {"range too large",
         [&] {
             const auto range = testing::random_loopback_range(Server::kMaxRangeAddresses);
             server.listen_range(range.first, address_text(*parse_address(range.last) + 1), 0);
         }},
        {"range backwards", [&] { server.listen_range("127.0.0.9", "127.0.0.1", 0); }},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_THROW(r.call(), std::invalid_argument);
    }
    EXPECT_EQ(server.listeners(), 0u);
    EXPECT_EQ(server.scenario("light"), "silence");
    EXPECT_EQ(server.scenario_at("127.0.0.2", "light"), "silence");
}

TEST(SimServerTiming, StopsPromptlyWithOpenConnections) {
    auto sim = std::make_unique<Running>();
    auto c = client(sim->port);
    c->connect();
    const auto start = std::chrono::steady_clock::now();
    sim.reset();
    EXPECT_TRUE(testing::took(ms_since(start), 0));
}

TEST(SimSite, EachAddressPlaysItsOwnScenario) {
    Server server;
    testing::LoopbackRange range;
    const uint16_t port = listen_on_random_range(server, 3, range);
    ASSERT_NE(port, 0) << "no loopback range could be bound";
    EXPECT_EQ(server.listeners(), 3u);
    const auto& a = range.addresses;
    server.set_address_scenario(a[1], "converter", "not-found");
    server.set_address_scenario(a[2], "*", "silence");
    server.set_scenario("converter", "wrong-model");  // the site's: the own scenario of a[1] stays
    server.start();

    EXPECT_EQ(server.scenario_at(a[0], "converter"), "wrong-model");
    EXPECT_EQ(server.scenario_at(a[1], "converter"), "not-found");
    EXPECT_EQ(server.scenario_at(a[1], "light"), "healthy");
    EXPECT_EQ(server.scenario_at(a[2], "visibility"), "silence");

    auto fetch = [&](const std::string& address, int wait_ms) {
        auto c = client(port, address);
        c->read_timeout_ms = wait_ms;
        c->connect();
        c->write("GET /deviceinfo.htm HTTP/1.1\r\n\r\n");
        std::string answer;
        try {
            c->read(answer, 12);
        } catch (const IoError&) {
            // nothing: a silent device
        }
        return answer;
    };
    EXPECT_EQ(fetch(a[0], 3000), "HTTP/1.1 200");
    EXPECT_EQ(fetch(a[1], 3000), "HTTP/1.1 404");
    // the simulated converter answers within 10 ms: twenty times that is silence
    EXPECT_EQ(fetch(a[2], 200), "");
    for (const auto& address : a) EXPECT_EQ(server.connections_at(address, "converter"), 1) << address;
    EXPECT_EQ(server.connections("converter"), 3);
}

TEST(SimSite, EveryAddressHasDevicesOfItsOwn) {
    // The visibility sensor answers no polls while its operator line is
    // open; a line opened at one address leaves the sensor of the next alone.
    Server server;
    testing::LoopbackRange range;
    const uint16_t port = listen_on_random_range(server, 2, range);
    ASSERT_NE(port, 0) << "no loopback range could be bound";
    server.start();
    auto exchange = [&](const std::string& address, const std::string& request, size_t answer_bytes) {
        auto c = client(port, address);
        c->connect();
        c->write(request);
        std::string answer;
        try {
            c->read(answer, answer_bytes);
        } catch (const IoError&) {}
        return answer;
    };
    EXPECT_EQ(exchange(range.addresses[0], "OPEN A1\r", 14), "A1 LINE OPENED");
    EXPECT_EQ(exchange(range.addresses[1], "\r\x05PW A1 0\r", 6), "\x01PW A1");
}

TEST(SimSite, ARangeIsBoundWholeOrNotAtAll) {
    const auto range = testing::random_loopback_range(3);
    // something else holds the port on the middle address
    Server other;
    uint16_t port = 0;
    ASSERT_NO_THROW(port = other.listen(range.addresses[1], 0));
    Server server;
    try {
        server.listen_range(range.first, range.last, port);
        ADD_FAILURE() << "a range with a taken address was bound";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(range.addresses[1] + ":" + std::to_string(port)), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(server.listeners(), 0u);
    auto c = client(port, range.first);
    EXPECT_THROW(c->connect(), IoError) << "the first address was left listening";
}

// Threads of this process with the given name.
size_t threads_named(const std::string& name) {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string line;
            std::getline(comm, line);
            n += line == name;
        }
        ::closedir(d);
    }
    return n;
}

double process_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

TEST(SimSite, AnIdleSiteTakesOneThreadAndNoProcessorTime) {
    Server server;
    testing::LoopbackRange range;
    const uint16_t port = listen_on_random_range(server, 500, range);
    ASSERT_NE(port, 0) << "no loopback range could be bound";
    EXPECT_EQ(threads_named(Server::kThreadName), 0u);
    server.start();
    EXPECT_EQ(threads_named(Server::kThreadName), 1u);

    // one device answers and its client leaves, then the site idles
    {
        auto c = client(port, range.addresses[250]);
        c->connect();
        c->write("00TR00004\r");
        std::string answer;
        c->read(answer, 1);
    }
    const double before = process_cpu_ms();
    // idleness can only be watched over a span: one second of it
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(process_cpu_ms() - before, 20.0) << "ms of processor time in one idle second";
    EXPECT_EQ(server.connections_at(range.addresses[250], "precipitation"), 1);
}

}  // namespace
}  // namespace st::sim
