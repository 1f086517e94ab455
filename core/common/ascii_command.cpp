/*
 * Assembles a command line in wire order, refusing addresses that two digits cannot hold.
 */
#include "common/ascii_command.h"

namespace st {

std::string ascii_command_line(uint8_t address, std::string_view letters, std::string_view parameter) {
    if (address > 99) return {};
    std::string line;
    line.reserve(2 + letters.size() + parameter.size() + 1);
    // Tens, then units: 7 becomes "07".
    line += static_cast<char>('0' + address / 10);
    line += static_cast<char>('0' + address % 10);
    line += letters;
    line += parameter;
    line += '\r';
    return line;
}

}  // namespace st
