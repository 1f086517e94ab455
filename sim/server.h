#pragma once
// The simulator's server: listens on loopback addresses, recognises the
// sensor kind from the first bytes of each connection and lets that kind's
// simulated device answer. One thread runs every listener and connection.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"

namespace st::sim {

class Server {
public:
    static constexpr size_t kMaxConnections = 64;         // more wait to be accepted
    static constexpr size_t kMaxPrefixBytes = 4096;       // to recognise a kind
    static constexpr size_t kMaxPendingOutput = 1 << 20;  // per connection
    static constexpr size_t kMaxRecorded = 1 << 20;       // per kind
    static constexpr int kIdleCloseMs = 60000;

    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds before start(); port 0 picks a free port. Returns the bound
    // port; raises std::runtime_error when the address cannot be bound.
    uint16_t listen(const std::string& address, uint16_t port);
    void start();
    void stop();

    // Replaces the kind's device by a new one playing `scenario`. Raises
    // std::invalid_argument for an unknown kind or scenario.
    void set_scenario(const std::string& kind, const std::string& scenario);
    std::string scenario(const std::string& kind) const;

    // What the tests look at: connections recognised as the kind, and all
    // bytes the kind received (capped).
    int connections(const std::string& kind) const;
    std::string received(const std::string& kind) const;
    void reset_stats();

    // Receives one line per connection event (recognised kind, close).
    void set_log(std::function<void(const std::string&)> log);

private:
    struct Connection;
    void run();
    void handle_input(Connection& c, const char* data, size_t n);
    void log(const std::string& line);

    mutable std::mutex mutex_;  // devices, scenarios, stats
    std::vector<std::unique_ptr<Device>> devices_;  // index = kind index
    std::vector<std::string> scenarios_;
    std::vector<int> connections_;
    std::vector<std::string> received_;
    std::function<void(const std::string&)> log_;

    std::vector<int> listeners_;
    std::vector<std::unique_ptr<Connection>> conns_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    bool running_ = false;
};

}  // namespace st::sim
