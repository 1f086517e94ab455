#pragma once
// The simulator's server: listens on loopback addresses, recognises the
// sensor kind from the first bytes of each connection and lets that kind's
// simulated device answer.
//
// Each listened address is one station of a site with its own devices (one
// per kind, made when first reached, so an idle site costs little), and each
// address may play its own scenario; addresses without one play the site's
// scenario of the kind. Ports of the same address reach the same devices.
//
// One thread runs every listener and connection from one epoll set, so a
// site of thousands of addresses costs one thread and no processor time
// while idle. Memory is bounded: at most max_connections() connections are
// served at once (more wait in the listen queue), and each holds at most
// kMaxPendingOutput bytes of answers. A device that raises ends only the
// connection that reached it (the fault is logged and counted); the device
// is made anew for the next one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "device.h"

namespace st::sim {

class Server {
public:
    static constexpr size_t kMaxConnections = 64;         // the default; more wait to be accepted
    static constexpr size_t kMaxConnectionsLimit = 1024;  // what set_max_connections accepts
    static constexpr size_t kMaxPrefixBytes = 4096;       // to recognise a kind
    static constexpr size_t kMaxPendingOutput = 1 << 20;  // per connection, due or not
    static constexpr size_t kMaxRecorded = 1 << 20;       // per kind
    static constexpr uint64_t kMaxRangeAddresses = 4096;  // per listen_range
    // A connection with no answer due is closed after this long without
    // traffic ...
    static constexpr int kIdleCloseMs = 60000;
    // ... and, while every slot is taken, after this long without an answer
    // sent (since it was accepted, or since its last answer): sockets that
    // only sit there, or trickle bytes that never make a request, cannot
    // keep a real check out. A check sends its request as soon as it
    // connects, and waits only while an answer is due.
    static constexpr int kBusyIdleCloseMs = 500;
    // The name of the server's one thread, as the system shows it.
    static constexpr const char* kThreadName = "sim-server";
    // After accept fails for want of descriptors or memory, the listeners
    // rest this long instead of waking the loop again at once.
    static constexpr int kAcceptRetryMs = 100;

    // The kinds the server plays; tests may bring their own.
    explicit Server(std::vector<DeviceKind> kinds = device_kinds());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Bind before start(); port 0 picks a free port. Return the bound port;
    // raise std::runtime_error when an address cannot be bound (a range is
    // then bound not at all) and std::invalid_argument for a bad address or
    // a range of more than kMaxRangeAddresses. With port 0 a range takes the
    // port the system picks for its first address.
    uint16_t listen(const std::string& address, uint16_t port);
    uint16_t listen_range(const std::string& first, const std::string& last, uint16_t port);
    // Number of listening sockets.
    size_t listeners() const { return listeners_.size(); }
    // Before start(): how many connections are served at once (1 to
    // kMaxConnectionsLimit; raises std::invalid_argument otherwise).
    void set_max_connections(size_t n);
    size_t max_connections() const { return max_connections_; }
    void start();
    void stop();

    // The site's scenario of a kind: every address without its own plays
    // it. Devices of those addresses are made anew. Raises
    // std::invalid_argument for an unknown kind or scenario.
    void set_scenario(const std::string& kind, const std::string& scenario);
    std::string scenario(const std::string& kind) const;
    // One address's own scenario of a kind; kind "*" means every kind that
    // knows the scenario. Raises std::invalid_argument for a bad address,
    // an unknown kind or a scenario the kind (or no kind, for "*") knows.
    void set_address_scenario(const std::string& address, const std::string& kind, const std::string& scenario);
    // What the address plays.
    std::string scenario_at(const std::string& address, const std::string& kind) const;

    // What the tests look at: connections recognised as the kind (at all
    // addresses, or at one), all bytes the kind received (capped), and the
    // device faults contained so far.
    int connections(const std::string& kind) const;
    int connections_at(const std::string& address, const std::string& kind) const;
    std::string received(const std::string& kind) const;
    int faults() const;
    void reset_stats();
    // Waits until `count` connections have been recognised as the kind, at
    // most timeout_ms; returns whether they were.
    bool wait_for_connections(const std::string& kind, int count, int timeout_ms) const;

    // Receives one line per connection event (recognised kind, close, fault).
    void set_log(std::function<void(const std::string&)> log);

private:
    struct Station;
    struct Listener;
    struct Connection;
    size_t kind_index(const std::string& kind) const;  // raises std::invalid_argument
    void check_scenario(size_t kind, const std::string& scenario) const;
    Station& station(uint32_t address);       // made when missing; mutex_ held
    Device& device(Station& s, size_t kind);  // mutex_ held
    void run();
    void loop_once();
    void update_accepting();
    int next_timeout_ms() const;
    void accept_ready();
    void serve(Connection& c, uint32_t events);
    void handle_input(Connection& c, const char* data, size_t n);
    void deliver(Connection& c);
    void flush(Connection& c);
    void watch(Connection& c);
    // When the connection's idle time began, and how long it may last.
    std::chrono::steady_clock::time_point idle_since(const Connection& c) const;
    std::chrono::milliseconds idle_limit() const;
    void fault(Connection& c, const char* what);
    void reap();
    void log(const std::string& line);  // mutex_ held

    const std::vector<DeviceKind> kinds_;

    mutable std::mutex mutex_;  // stations, scenarios, stats, log
    mutable std::condition_variable stats_changed_;
    std::vector<std::string> scenarios_;  // the site's, by kind
    std::map<uint32_t, std::unique_ptr<Station>> stations_;
    std::vector<std::string> received_;  // by kind
    int faults_ = 0;
    std::function<void(const std::string&)> log_;

    // From here on only the server thread touches these while it runs.
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> conns_;
    uint64_t next_conn_id_ = 0;
    size_t max_connections_ = kMaxConnections;
    int epoll_ = -1;         // wake pipe, the listener set (while accepting), connections
    int listen_epoll_ = -1;  // every listener
    int wake_[2] = {-1, -1};
    bool accepting_ = false;
    bool looping_ = false;
    std::chrono::steady_clock::time_point accept_resume_{};
    std::thread thread_;
    bool running_ = false;
};

}  // namespace st::sim
