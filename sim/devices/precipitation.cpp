// Simulated precipitation monitor. Placeholder: recognised, but silent until its device model
// is built.
#include <memory>

#include "../device.h"

namespace st::sim {

namespace {

Claim claim(std::string_view b) {
    // "00TR00004" CR: two address digits "00", then the command letters
    const std::string_view head = "00";
    if (b.size() < 3) return head.substr(0, b.size()) == b ? Claim::Maybe : Claim::No;
    return b.substr(0, 2) == head && b[2] >= 'A' && b[2] <= 'Z' ? Claim::Yes : Claim::No;
}

class SilentDevice : public Device {
public:
    void on_bytes(std::string_view, std::vector<Reply>&) override {}
};

std::unique_ptr<Device> make(const std::string&) { return std::make_unique<SilentDevice>(); }

}  // namespace

DeviceKind precipitation_kind() { return {"precipitation", {"healthy", "silence"}, claim, make}; }

}  // namespace st::sim
