// Simulated hygro-thermo transmitter. Placeholder: recognised, but silent until its device model
// is built.
#include <memory>

#include "../device.h"

namespace st::sim {

namespace {

Claim claim(std::string_view b) {
    // Modbus RTU: address 1, function 4, first register 0
    static constexpr unsigned char head[4] = {0x01, 0x04, 0x00, 0x00};
    for (size_t i = 0; i < b.size() && i < 4; ++i) {
        if (static_cast<unsigned char>(b[i]) != head[i]) return Claim::No;
    }
    return b.size() >= 4 ? Claim::Yes : Claim::Maybe;
}

class SilentDevice : public Device {
public:
    void on_bytes(std::string_view, std::vector<Reply>&) override {}
};

std::unique_ptr<Device> make(const std::string&) { return std::make_unique<SilentDevice>(); }

}  // namespace

DeviceKind hygro_thermo_kind() { return {"hygro_thermo", {"healthy", "silence"}, claim, make}; }

}  // namespace st::sim
