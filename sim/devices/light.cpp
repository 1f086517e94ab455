// Simulated light sensor: a station with its own address on the addressed
// serial bus. It acknowledges every frame sent to it, answers the V5 requests
// "AA", "AB" and "AC" with "BA", "BB" and "BC" frames, and ignores the tool's
// acknowledgements and frames for other stations.
#include <memory>
#include <string>

#include "../device.h"

namespace st::sim {

namespace {

Claim claim(std::string_view b) {
    // frame: NUL, destination and sender address (printable), ...
    if (b.empty()) return Claim::Maybe;
    if (b[0] != 0) return Claim::No;
    for (size_t i = 1; i < b.size() && i < 3; ++i) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        if (c < 32 || c > 126) return Claim::No;
    }
    return b.size() >= 3 ? Claim::Yes : Claim::Maybe;
}

constexpr char kOwnAddress = 'b';
constexpr char kBroadcast = 'z';
// Longest frame the sensor collects; a longer run without "}" is line noise.
constexpr size_t kMaxFrameChars = 1024;
// The sensor needs a moment between its acknowledgement and its answer.
constexpr int kAnswerDelayMs = 5;

// Positions in radians (50° N, 8° E), date 25.02.2023 12:00:00 as MJD.
constexpr const char* kHealthyBA = "4711;0;0;0";
constexpr const char* kHealthyBB =
    "1,25;0;0,8726646259971648;0,13962634015954636;0;60000,5;3;0;0;0;0;0;12,5;13;12,75;12,25;21,5;250";
constexpr const char* kHealthyBC = "0;0;0;0;0;0;0;0;0;0;0;0;0;0";

uint32_t checksum(std::string_view id_content_hash) {
    uint32_t sum = 0;
    for (unsigned char c : id_content_hash) sum += c;
    return sum;
}

class LightSensor : public Device {
public:
    explicit LightSensor(std::string scenario) : scenario_(std::move(scenario)) {}

    void on_connect() override { frame_.clear(); }

    void on_bytes(std::string_view in, std::vector<Reply>& replies) override {
        // Like the tool, the sensor keeps only printable bytes and a frame ends at "}".
        for (unsigned char c : in) {
            if (c < 32 || c > 126) continue;
            if (frame_.size() >= kMaxFrameChars) frame_.clear();
            frame_.push_back(static_cast<char>(c));
            if (c == '}') {
                handle_frame(frame_, replies);
                frame_.clear();
            }
        }
    }

private:
    void handle_frame(const std::string& f, std::vector<Reply>& replies) {
        if (f.size() < 7) return;
        const char destination = f[0];
        const char sender = f[1];
        if (f.compare(2, std::string::npos, "!!{$}") == 0) return;  // the tool's acknowledgement
        if (destination != kOwnAddress && destination != kBroadcast) return;
        if (scenario_ == "silence") return;
        if (scenario_ == "hang-up") {
            replies.push_back({"", 0, true});
            return;
        }
        const bool addressed = destination != kBroadcast;

        const size_t hash = f.rfind('#');
        const bool intact = hash != std::string::npos && hash >= 4 && f.size() >= hash + 5 &&
                            f.compare(f.size() - 3, 3, "{$}") == 0 &&
                            f.substr(hash + 1, f.size() - 4 - hash) ==
                                std::to_string(checksum(std::string_view(f).substr(2, hash - 1)));
        // "nak": the sensor refuses every frame addressed to it; a broadcast
        // is never acknowledged, so it still gets its answer.
        if (!intact || (scenario_ == "nak" && addressed)) {
            if (addressed) replies.push_back({ack(sender, false), 0, false});
            return;
        }
        if (addressed) replies.push_back({ack(sender, true), 0, false});

        const std::string id = f.substr(2, 2);
        std::string content;
        if (id == "AA") {
            // the sensor only finds its feet on the third identification request
            if (scenario_ == "late-answer" && ++identification_requests_ < 3) {
                replies.push_back({"", 0, true});
                return;
            }
            content = scenario_ == "undecodable" ? "4711;0;0" : kHealthyBA;
        } else if (id == "AB") {
            content = kHealthyBB;
        } else if (id == "AC") {
            content = kHealthyBC;
            if (scenario_ == "gps-warning") content = "0;0;0;0;0;0;0;0;0;0;4;0;0;0";
            if (scenario_ == "sensor-error") content = "0;0;1;0;0;0;0;0;0;0;0;0;0;0";
        } else {
            return;  // not part of the V5 set this sensor speaks
        }
        replies.push_back({answer(sender, "B" + id.substr(1), content), kAnswerDelayMs, false});
    }

    static std::string ack(char to, bool positive) {
        std::string a(1, '\0');
        a += to;
        a += kOwnAddress;
        a += positive ? "!!{$}" : "??{$}";
        return a;
    }

    std::string answer(char to, const std::string& id, const std::string& content) const {
        const std::string body = id + content + "#";
        uint32_t sum = checksum(body);
        if (scenario_ == "bad-checksum") sum += 1;
        std::string a(1, '\0');
        a += to;
        a += kOwnAddress;
        a += body + std::to_string(sum) + "{$}";
        return a;
    }

    std::string scenario_;
    std::string frame_;
    int identification_requests_ = 0;  // persists across connections, like the sensor itself
};

std::unique_ptr<Device> make(const std::string& scenario) { return std::make_unique<LightSensor>(scenario); }

}  // namespace

DeviceKind light_kind() {
    return {"light",
            {"healthy", "gps-warning", "sensor-error", "nak", "bad-checksum", "undecodable", "silence", "hang-up",
             "late-answer"},
            claim,
            make};
}

}  // namespace st::sim
