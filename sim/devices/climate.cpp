// Simulated climate sensor. Placeholder: recognised, but silent until its device model
// is built.
#include <memory>

#include "../device.h"

namespace st::sim {

namespace {

Claim claim(std::string_view b) {
    // ASCII: address "01" then the command letters ("01SN", "01TR4");
    // Modbus RTU: address 1, function 3 or 4, a register other than 0
    if (b.empty()) return Claim::Maybe;
    if (b[0] == '0') {
        if (b.size() >= 2 && b[1] != '1') return Claim::No;
        if (b.size() >= 3) return b[2] >= 'A' && b[2] <= 'Z' ? Claim::Yes : Claim::No;
        return Claim::Maybe;
    }
    if (b[0] != 0x01) return Claim::No;
    if (b.size() >= 2 && b[1] != 0x03 && b[1] != 0x04) return Claim::No;
    if (b.size() < 4) return Claim::Maybe;
    return (b[2] == 0 && b[3] == 0) ? Claim::No : Claim::Yes;
}

class SilentDevice : public Device {
public:
    void on_bytes(std::string_view, std::vector<Reply>&) override {}
};

std::unique_ptr<Device> make(const std::string&) { return std::make_unique<SilentDevice>(); }

}  // namespace

DeviceKind climate_kind() { return {"climate", {"healthy", "silence"}, claim, make}; }

}  // namespace st::sim
