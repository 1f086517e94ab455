#pragma once
// One Modbus TCP request of the ISpin link against a scripted sensor on
// loopback, for the link and timing tests.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/tcp_transport.h"
#include "fake_peer.h"
#include "sensors/ispin/ispin_link.h"
#include "test_support.h"

namespace st::ispin_exchange {

using testing::PeerConnection;

// What the tool has taken in from the sensor so far, so that a script can
// send the next piece of an answer only once the tool holds the one before:
// the pieces then surely arrive apart.
class ToolReceived {
public:
    void attach(Transport& transport) {
        transport.set_traffic_observer([this](const TrafficEvent& e) {
            if (e.kind != TrafficEvent::Kind::Receive) return;
            std::lock_guard lock(m_);
            bytes_ += e.data.size();
            ++arrivals_;
            cv_.notify_all();
        });
    }
    // True once the tool holds `bytes` bytes; false after the deadline.
    bool wait_for(size_t bytes, int timeout_ms = 3000) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return bytes_ >= bytes; });
    }
    int arrivals() {
        std::lock_guard lock(m_);
        return arrivals_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    size_t bytes_ = 0;
    int arrivals_ = 0;
};

using Reply = std::function<void(PeerConnection&, const std::string& request, ToolReceived&)>;

// A reply that sends what `make` builds from the request, in one piece.
inline Reply send(std::function<std::string(const std::string&)> make) {
    return [make = std::move(make)](PeerConnection& p, const std::string& request, ToolReceived&) {
        p.write(make(request));
    };
}

struct OneRequest {
    bool result = false;
    long long took_ms = 0;  // of the request on its connection (loopback connects at once)
    std::vector<uint16_t> data;
    std::string request;
    int arrivals = 0;  // pieces in which the tool received the answer
};

// A read of the ISpin client (a connection of its own) from address 0 to a
// sensor that reads the 12-byte request, replies, and waits for the tool to
// close. `data` starts as `capacity` words of 0xEEEE and takes as many of
// the answer's words as it holds.
inline OneRequest run_one(const Reply& reply, uint8_t function, uint16_t count, size_t capacity,
                          const IspinSettings& settings) {
    OneRequest out;
    ToolReceived received;
    testing::FakePeer peer([&](PeerConnection& p) {
        out.request = p.read(12);
        reply(p, out.request, received);
        p.wait_closed();
    });
    TcpTransport transport;
    received.attach(transport);
    transport.set_target({"127.0.0.1", peer.port()});
    ModbusTcpClient client = ispin_client(transport, settings);
    out.data.assign(capacity, 0xEEEE);
    const auto start = std::chrono::steady_clock::now();
    const ModbusWords got = client.read(function, 0, count);
    out.result = got.ok();
    if (got.ok()) std::copy_n(got.value->begin(), std::min(got.value->size(), capacity), out.data.begin());
    out.took_ms = testing::ms_since(start);
    peer.stop();
    out.arrivals = received.arrivals();
    return out;
}

}  // namespace st::ispin_exchange
