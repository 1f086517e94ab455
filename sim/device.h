#pragma once
// A simulated device behind a serial-to-Ethernet converter. Like the real
// serial line, a device outlives the TCP connections that reach it (the
// visibility sensor's operator line stays open between connections), so it
// is created once per server and sees every connection's bytes in turn.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace st::sim {

// Bytes to send, `delay_ms` after the bytes that caused them arrived (or
// after the previous reply of the same batch, whichever is later). With
// `close_after` the connection closes once these bytes are out.
struct Reply {
    std::string bytes;
    int delay_ms = 0;
    bool close_after = false;
};

class Device {
public:
    virtual ~Device() = default;
    // A new connection reaches the device; partial input of an earlier one
    // is gone.
    virtual void on_connect() {}
    // Bytes from the tool. The device keeps its own input bounded.
    virtual void on_bytes(std::string_view in, std::vector<Reply>& replies) = 0;
};

enum class Claim { No, Maybe, Yes };

struct DeviceKind {
    std::string name;                    // "light", "precipitation", ...
    std::vector<std::string> scenarios;  // the first one is the default ("healthy")
    // Whether the first bytes of a connection are this kind's request
    // (Maybe: not enough bytes yet to tell).
    Claim (*claim)(std::string_view first_bytes);
    std::unique_ptr<Device> (*make)(const std::string& scenario);
};

// All kinds, in selector order, then the converter.
const std::vector<DeviceKind>& device_kinds();
const DeviceKind* find_kind(std::string_view name);

// One per kind, each in sim/devices/<kind>.cpp.
DeviceKind light_kind();
DeviceKind precipitation_kind();
DeviceKind hygro_thermo_kind();
DeviceKind climate_kind();
DeviceKind visibility_kind();
DeviceKind ispin_kind();
DeviceKind converter_kind();

}  // namespace st::sim
