/*
 * Turns the command record into a line, sends it and makes the received frame into an answer; an
 * empty line skips the exchange and gives the failed answer without a fault.
 */
#include "sensors/climate/climate_ascii_link.h"

namespace st {

ClimateAsciiAnswer climate_ascii_exchange(Transport& transport, const ClimateAsciiMessage& command,
                                          const Timing& timing) {
    const std::string line = climate_ascii_command_line(command);
    if (line.empty()) return {climate_ascii_failed_answer(), {}};
    Reception answer = exchange(transport, line, cut_climate_ascii_answer, timing);
    if (!answer.ok()) return {climate_ascii_failed_answer(), std::move(answer.fault)};
    return {climate_ascii_answer_from_bytes(answer.frame), {}};
}

}  // namespace st
