#pragma once
// The command line of the Thies ASCII protocol, which the climate sensor
// and the precipitation monitor share: the bus address in two digits, the
// command letters, the parameter, a carriage return.
#include <cstdint>
#include <string>
#include <string_view>

namespace st {

// "<address, two digits><letters><parameter>\r", one byte per character.
// Empty for an address above 99 (it has no two-digit form).
std::string ascii_command_line(uint8_t address, std::string_view letters, std::string_view parameter);

}  // namespace st
