#pragma once
// The visibility sensor's messages: a Vaisala sensor on a serial line
// behind a serial-to-Ethernet converter. The commands, and the reading of
// data message 0 and of the status report. Nothing here touches a
// connection.
//
// Texts here are wire text: one character per byte (Latin-1).
#include <cstdint>
#include <string>
#include <string_view>

#include "common/routine_context.h"

namespace st {

enum class VisibilityCommand {
    Poll,        // CR ENQ "PW <id> 0" CR: data message 0
    OpenId,      // "OPEN <id>" CR: open that sensor's operator line
    Open,        // "OPEN" CR
    Close,       // "CLOSE" CR: close the operator line
    Status,      // "STA" CR: status report
    Parameters,  // "PAR" CR
    Clean,       // "CLEAN" CR
    Config,      // "CONF" CR
    EmptyLine,   // CR
    IdLine,      // <id> CR
    Zero,        // "0" CR
};

inline constexpr char kVisibilityStx = '\x02';

// The parsed status report.
struct VisibilityStatus {
    bool connected = false;        // the report contained "SN:"
    bool response_ok = false;      // the line opened and every expected part was found
    std::string serial;            // the 8 characters after "SN:"
    std::string software_version;  // the 5 characters after "V "
    std::string hardware;          // the report after "HARDWARE :" and one more character
    bool hardware_ok = false;      // hardware contains "OK"
    std::string messages;          // the report from "SIGNAL" to its end
};

// The parsed data message 0.
struct VisibilityData {
    bool ok = false;  // a readable data message of the sensor came back
    int32_t vis_alarm = 0;
    std::string vis_alarm_text;
    int32_t hardware_state = 0;
    std::string hardware_state_text;
    int32_t visibility_1min = 0;   // metres
    int32_t visibility_10min = 0;  // metres
};

std::string visibility_command(VisibilityCommand kind, std::string_view id);

// Texts of the alarm codes; a code outside the table gives an empty text.
std::string visibility_alarm_text(int32_t code);
std::string visibility_hardware_text(int32_t code);

// Reads data message 0 from an answer to the poll.
VisibilityData visibility_parse_data(std::string_view answer, std::string_view id);
// Reads the parts of a status report into `status` (which comes in with
// response_ok already set as far as the operator line is concerned). The
// hardware part goes to the log as soon as it is found.
void visibility_parse_status(std::string_view report, VisibilityStatus& status, LogSink& log);

}  // namespace st
