// Simulated converter web page. Placeholder: recognised, but silent until its device model
// is built.
#include <memory>

#include "../device.h"

namespace st::sim {

namespace {

Claim claim(std::string_view b) {
    const std::string_view head = "GET ";
    if (b.size() < head.size()) return head.substr(0, b.size()) == b ? Claim::Maybe : Claim::No;
    return b.substr(0, head.size()) == head ? Claim::Yes : Claim::No;
}

class SilentDevice : public Device {
public:
    void on_bytes(std::string_view, std::vector<Reply>&) override {}
};

std::unique_ptr<Device> make(const std::string&) { return std::make_unique<SilentDevice>(); }

}  // namespace

DeviceKind converter_kind() { return {"converter", {"healthy", "silence"}, claim, make}; }

}  // namespace st::sim
