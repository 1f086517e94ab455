#pragma once
// Light sensor frames as a sensor sends them, and a scripted sensor that
// speaks them over loopback.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_peer.h"

namespace st::testing {

// Lets a test wait until a scripted peer has finished its connection, so
// that what the script recorded is complete before the peer is stopped.
class ScriptDone {
public:
    void set() {
        std::lock_guard lock(m_);
        done_ = true;
        cv_.notify_all();
    }
    bool wait(int timeout_ms = 5000) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return done_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

inline std::string sensor_frame_with_sum(char to, char from, const std::string& body, const std::string& sum_text) {
    std::string f(1, '\0');
    f += to;
    f += from;
    return f + body + sum_text + "{$}";
}

// A correct answer: body is identifier, content and "#".
inline std::string sensor_answer(char to, char from, const std::string& id, const std::string& content) {
    const std::string body = id + content + "#";
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    return sensor_frame_with_sum(to, from, body, std::to_string(sum));
}

inline std::string sensor_ack(char to, char from, const char* tail = "!!{$}") {
    std::string f(1, '\0');
    f += to;
    f += from;
    return f + tail;
}

// The tool's frames as the sensor sees them: printable characters only, one
// entry per frame ending in "}".
inline std::vector<std::string> frames_in(const std::string& bytes) {
    std::vector<std::string> frames;
    std::string cur;
    for (unsigned char c : bytes) {
        if (c < 32 || c > 126) continue;
        cur.push_back(static_cast<char>(c));
        if (c == '}') {
            frames.push_back(cur);
            cur.clear();
        }
    }
    return frames;
}

// The requests among them ("zaAA", "baAC", ...), the tool's acknowledgements left out.
inline std::vector<std::string> requests_in(const std::string& bytes) {
    std::vector<std::string> out;
    for (const auto& f : frames_in(bytes)) {
        if (f.size() >= 4 && f.compare(2, 2, "!!") != 0) out.push_back(f.substr(0, 4));
    }
    return out;
}

// A light sensor at address 'b' answering each request identifier with a
// given content; acknowledges addressed requests like the real station.
class ScriptedLightSensor {
public:
    explicit ScriptedLightSensor(std::map<std::string, std::string> answers)
        : answers_(std::move(answers)), peer_([this](PeerConnection& c) { serve(c); }) {}

    uint16_t port() const { return peer_.port(); }
    // Everything the tool sent, after the sensor has stopped.
    std::string stop_and_take_received() {
        peer_.stop();
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void serve(PeerConnection& c) {
        const std::string request = c.read_until('}');
        record(request);
        const auto frames = frames_in(request);
        if (frames.empty() || frames[0].size() < 4) return;
        const std::string& f = frames[0];
        if (f[0] != 'z') c.write(sensor_ack(f[1], 'b'));
        const std::string id = f.substr(2, 2);
        const auto it = answers_.find(id);
        if (it == answers_.end()) return;
        c.write(sensor_answer(f[1], 'b', "B" + id.substr(1), it->second));
        record(c.read_for(1000));  // the tool's acknowledgement, until it hangs up
    }
    void record(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        received_ += bytes;
    }

    std::map<std::string, std::string> answers_;
    std::mutex mutex_;
    std::string received_;
    FakePeer peer_;
};

}  // namespace st::testing
