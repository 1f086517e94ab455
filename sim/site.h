#pragma once
// How the simulator is told to play a whole site: address ranges to listen
// on, and which address plays which scenario (a file of assignments, or a
// rule such as "every tenth address is silent"). Parsing only; the server
// does the playing. Every parser raises std::invalid_argument with a message
// fit for the user.
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace st::sim {

// Addresses are IPv4 in host byte order.
std::optional<uint32_t> parse_address(std::string_view text);
std::string address_text(uint32_t address);

// An inclusive range of addresses: "127.0.0.1" or "127.0.20.1-127.0.21.244".
struct AddressRange {
    uint32_t first = 0;
    uint32_t last = 0;
    uint64_t size() const { return uint64_t{last} - first + 1; }
    bool contains(uint32_t a) const { return a >= first && a <= last; }
};
AddressRange parse_address_range(std::string_view text);

// "ADDRESS:PORT" or "FIRST-LAST:PORT"; port 0 lets the system pick.
struct ListenSpec {
    AddressRange range;
    uint16_t port = 0;
};
ListenSpec parse_listen(std::string_view text);

// One address (or range) playing one scenario for one kind; kind "*" means
// every kind that knows the scenario.
struct ScenarioAssignment {
    AddressRange range;
    std::string kind;
    std::string scenario;
    int line = 0;  // where it was read, from 1
};

// Lines "ADDRESS[-LAST],KIND,SCENARIO"; blank lines and lines starting with
// "#" are skipped, blanks around fields are ignored, a UTF-8 byte-order mark
// before the first line is too. Errors name the source
// and the line.
std::vector<ScenarioAssignment> parse_scenario_lines(std::istream& in, const std::string& source_name);

// "N:KIND=NAME": the N-th, 2N-th, ... of the listened addresses plays NAME.
// N beyond this is beyond any site's addresses.
inline constexpr int kMaxEvery = 1000000;
struct EveryRule {
    uint32_t n = 0;
    std::string kind;
    std::string scenario;
    // Position from 0 in the order the addresses are listened on.
    bool matches(uint64_t position) const { return (position + 1) % n == 0; }
};
EveryRule parse_every(std::string_view text);

}  // namespace st::sim
