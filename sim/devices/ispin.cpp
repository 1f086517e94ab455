// Simulated ISpin sensor: a Modbus TCP server with the two holding-register
// blocks the tool reads (work data from 41100, sample header from 41000).
// Scenarios choose the quality code, or an exception answer, or silence.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "../device.h"

namespace st::sim {

namespace {

Claim claim(std::string_view b) {
    // Modbus TCP: transaction id, protocol 0, length 6, unit, function 3
    static constexpr int expected[8] = {-1, -1, 0x00, 0x00, 0x00, 0x06, -1, 0x03};
    for (size_t i = 0; i < b.size() && i < 8; ++i) {
        if (expected[i] >= 0 && static_cast<unsigned char>(b[i]) != expected[i]) return Claim::No;
    }
    return b.size() >= 8 ? Claim::Yes : Claim::Maybe;
}

// Protocol addresses (register number - 1) of the register image.
constexpr uint16_t kSampleBase = 40999;
constexpr uint16_t kWorkBase = 41099;
constexpr uint16_t kImageEnd = kWorkBase + 60;  // one past the last

constexpr uint8_t kIllegalFunction = 0x01;
constexpr uint8_t kIllegalDataAddress = 0x02;
constexpr uint8_t kDeviceFailure = 0x04;

// A request is 7 header bytes plus at most 253 bytes of PDU.
constexpr size_t kMaxInput = 512;

struct Behaviour {
    int32_t quality_code = 0;
    bool work_exception = false;
    bool sample_exception = false;
    bool silent = false;
};

Behaviour behaviour_for(const std::string& scenario) {
    Behaviour b;
    if (scenario == "rotor-slow") b.quality_code = 1;
    if (scenario == "accelerometer-fail") b.quality_code = 12;
    if (scenario == "sensor-path-fail") b.quality_code = 710;
    if (scenario == "exception") b.work_exception = b.sample_exception = true;
    if (scenario == "no-sample") b.sample_exception = true;
    if (scenario == "silence") b.silent = true;
    return b;
}

class IspinDevice : public Device {
public:
    explicit IspinDevice(const Behaviour& b) : behaviour_(b) { fill_image(); }

    void on_connect() override { input_.clear(); }

    void on_bytes(std::string_view in, std::vector<Reply>& replies) override {
        input_.append(in.substr(0, kMaxInput - std::min(kMaxInput, input_.size())));
        for (;;) {
            if (input_.size() < 7) return;
            const size_t length = (byte(4) << 8) | byte(5);
            if (byte(2) != 0 || byte(3) != 0 || length < 2 || length > 254) {
                input_.clear();  // not Modbus TCP: resynchronisation is hopeless
                return;
            }
            if (input_.size() < 6 + length) return;
            const std::string frame = input_.substr(0, 6 + length);
            input_.erase(0, 6 + length);
            if (!behaviour_.silent) replies.push_back({answer(frame), 20, false});
        }
    }

private:
    size_t byte(size_t i) const { return static_cast<unsigned char>(input_[i]); }

    void set32(uint16_t address, int32_t value) {
        const auto v = static_cast<uint32_t>(value);
        image_[address] = static_cast<uint16_t>(v & 0xFFFF);  // low-order word first
        image_[address + 1] = static_cast<uint16_t>(v >> 16);
    }

    void fill_image() {
        for (uint16_t a = kSampleBase; a < kImageEnd; ++a) image_[a] = 0;
        // Work data, hundredths.
        set32(41100, 325);    // average wind speed 3,25 m/s
        set32(41102, 1250);   // average yaw angle 12,5°
        set32(41104, -150);   // average inclination -1,5°
        set32(41106, 340);    // wind speed 3,4 m/s
        set32(41108, 1075);   // yaw angle 10,75°
        set32(41110, -125);   // inclination -1,25°
        set32(41124, 215);    // temperature 2,15 °C: heater 1 on
        set32(41146, 12345);  // rotor position 123,45°
        set32(41148, 72000);  // rotor speed 720°/s
        set32(41150, 1);
        set32(41152, 0);
        set32(41154, 0);
        set32(41156, behaviour_.quality_code);
        // Sample header.
        set32(41000, 1700000000);  // 2023-11-14 22:13:20
        set32(41002, 600000);      // ten-minute sample
        static constexpr char kId[33] = "ISPIN-SIM-SAMPLE-000000000000042";
        for (int i = 0; i < 16; ++i) {
            // the first character of each pair travels second on the wire
            image_[static_cast<uint16_t>(41004 + i)] = static_cast<uint16_t>(
                static_cast<unsigned char>(kId[2 * i]) | (static_cast<unsigned char>(kId[2 * i + 1]) << 8));
        }
        set32(41020, 42);
    }

    static std::string header(const std::string& request, size_t pdu_length) {
        std::string out = request.substr(0, 4);  // transaction and protocol identifier
        out.push_back(static_cast<char>((pdu_length + 1) >> 8));
        out.push_back(static_cast<char>((pdu_length + 1) & 0xFF));
        out.push_back(request[6]);  // unit
        return out;
    }

    static std::string exception(const std::string& request, uint8_t code) {
        std::string out = header(request, 2);
        out.push_back(static_cast<char>(static_cast<unsigned char>(request[7]) | 0x80));
        out.push_back(static_cast<char>(code));
        return out;
    }

    std::string answer(const std::string& request) const {
        if (request.size() < 12) return exception(request, kIllegalFunction);
        const auto u = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(request[i])); };
        if (u(7) != 3) return exception(request, kIllegalFunction);
        const unsigned address = (u(8) << 8) | u(9);
        const unsigned count = (u(10) << 8) | u(11);
        if (count < 1 || count > 125) return exception(request, 0x03);  // illegal data value
        const bool in_sample = address >= kSampleBase && address + count <= kWorkBase;
        const bool in_work = address >= kWorkBase && address + count <= kImageEnd;
        if (!in_sample && !in_work) return exception(request, kIllegalDataAddress);
        if ((in_work && behaviour_.work_exception) || (in_sample && behaviour_.sample_exception)) {
            return exception(request, kDeviceFailure);
        }
        std::string out = header(request, 2 + 2 * count);
        out.push_back(3);
        out.push_back(static_cast<char>(2 * count));
        for (unsigned a = address; a < address + count; ++a) {
            const uint16_t v = image_.at(static_cast<uint16_t>(a));
            out.push_back(static_cast<char>(v >> 8));
            out.push_back(static_cast<char>(v & 0xFF));
        }
        return out;
    }

    Behaviour behaviour_;
    std::map<uint16_t, uint16_t> image_;
    std::string input_;
};

std::unique_ptr<Device> make(const std::string& scenario) {
    return std::make_unique<IspinDevice>(behaviour_for(scenario));
}

}  // namespace

DeviceKind ispin_kind() {
    return {"ispin",
            {"healthy", "rotor-slow", "accelerometer-fail", "sensor-path-fail", "no-sample", "exception", "silence"},
            claim,
            make};
}

}  // namespace st::sim
