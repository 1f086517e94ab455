// Simulated light sensor. Placeholder: recognised, but silent until its device model
// is built.
#include <memory>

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

class SilentDevice : public Device {
public:
    void on_bytes(std::string_view, std::vector<Reply>&) override {}
};

std::unique_ptr<Device> make(const std::string&) { return std::make_unique<SilentDevice>(); }

}  // namespace

DeviceKind light_kind() { return {"light", {"healthy", "silence"}, claim, make}; }

}  // namespace st::sim
