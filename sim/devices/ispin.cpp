// Simulated ISpin sensor. Placeholder: recognised, but silent until its device model
// is built.
#include <memory>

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

class SilentDevice : public Device {
public:
    void on_bytes(std::string_view, std::vector<Reply>&) override {}
};

std::unique_ptr<Device> make(const std::string&) { return std::make_unique<SilentDevice>(); }

}  // namespace

DeviceKind ispin_kind() { return {"ispin", {"healthy", "silence"}, claim, make}; }

}  // namespace st::sim
