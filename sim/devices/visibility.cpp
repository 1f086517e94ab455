// Simulated visibility sensor. Placeholder: recognised, but silent until its device model
// is built.
#include <memory>

#include "../device.h"

namespace st::sim {

namespace {

Claim claim(std::string_view b) {
    // the poll (CR ENQ "PW ...") and the operator commands
    static constexpr std::string_view heads[] = {"\r\x05PW", "OPEN", "CLOSE\r", "STA\r", "PAR\r", "CLEAN\r", "CONF\r"};
    bool maybe = false;
    for (const auto h : heads) {
        if (b.size() >= h.size() && b.substr(0, h.size()) == h) return Claim::Yes;
        if (b.size() < h.size() && h.substr(0, b.size()) == b) maybe = true;
    }
    return maybe ? Claim::Maybe : Claim::No;
}

class SilentDevice : public Device {
public:
    void on_bytes(std::string_view, std::vector<Reply>&) override {}
};

std::unique_ptr<Device> make(const std::string&) { return std::make_unique<SilentDevice>(); }

}  // namespace

DeviceKind visibility_kind() { return {"visibility", {"healthy", "silence"}, claim, make}; }

}  // namespace st::sim
