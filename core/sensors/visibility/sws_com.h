#pragma once
// The visibility sensor's command link: a Vaisala sensor on a serial line
// behind a serial-to-Ethernet converter. The data message is polled with the
// sensor identifier; operator commands such as "STA" are only accepted while
// the operator line is open ("OPEN <id>" ... "CLOSE"). Every exchange is its
// own TCP connection, while the operator line lives on in the sensor.
//
// Texts here are wire text: one character per byte (Latin-1).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/routine_context.h"
#include "common/tcp_client.h"

namespace st {

// Command kinds of sws_build_command.
enum SwsCommand : uint32_t {
    kSwsPoll = 0,        // CR ENQ "PW <id> 0" CR: data message 0
    kSwsOpenId = 1,      // "OPEN <id>" CR: open that sensor's operator line
    kSwsOpen = 2,        // "OPEN" CR
    kSwsClose = 3,       // "CLOSE" CR: close the operator line
    kSwsStatus = 4,      // "STA" CR: status report
    kSwsParameters = 5,  // "PAR" CR
    kSwsClean = 6,       // "CLEAN" CR
    kSwsConfig = 7,      // "CONF" CR
    kSwsEmptyLine = 8,   // CR
    kSwsIdLine = 9,      // <id> CR
    kSwsZero = 10,       // "0" CR
};

// The connect time-out of every exchange, whatever the caller set.
inline constexpr int kSwsConnectTimeoutMs = 1000;
// The sensor answers over its serial line within this time after the send.
inline constexpr int32_t kSwsAnswerWaitMs = 1000;
// One further wait for the first bytes when none have come yet.
inline constexpr int kSwsFurtherWaitMs = 1000;
// An answer that fills the client's whole input buffer is a flooding line,
// not a sensor message: it counts as no answer.
inline constexpr size_t kSwsMaxAnswerBytes = TcpClient::kInputBufferCap;

inline constexpr char kSwsStx = '\x02';

// The parsed status report.
struct TVaisalaStatus {
    bool ComOk = false;       // the report contained "SN:"
    bool ResponseOk = false;  // the line opened and every expected part was found
    std::string Serial;       // the 8 characters after "SN:"
    std::string SWVersion;    // the 5 characters after "V "
    std::string Hardware;     // the report after "HARDWARE :" and one more character
    bool HardwareOk = false;  // Hardware contains "OK"
    std::string Messages;     // the report from "SIGNAL" to its end
};

// The parsed data message 0.
struct TVaisalaVisData {
    bool ComOk = false;  // a readable data message of the sensor came back
    int32_t visAlarm = 0;
    std::string visAlarmmsg;
    int32_t hardwareState = 0;
    std::string hardwareStatemsg;
    int32_t Vis1min = 0;   // metres
    int32_t Vis10min = 0;  // metres
};

std::string sws_build_command(uint32_t kind, std::string_view id);

// Sends the command on a connection of its own and returns whatever the
// sensor sent back within about one to two seconds, or nothing when fewer
// than two bytes came (also for failed connects and writes). Never raises.
std::optional<std::string> sws_com_exchange(TcpClient& tcp, std::string_view command);

// Texts of the alarm codes; a code outside the table gives an empty text.
std::string sws_vis_alarm_text(int32_t code);
std::string sws_hardware_state_text(int32_t code);

// Reads data message 0 from an answer to the poll.
TVaisalaVisData sws_parse_visdata(std::string_view answer, std::string_view id);
// Reads the parts of a status report into `status` (which comes in with
// ResponseOk already set as far as the operator line is concerned). The
// hardware part goes to the log as soon as it is found.
void sws_parse_status_report(std::string_view report, TVaisalaStatus& status, LogSink& log);

TVaisalaVisData sws_read_visdata(TcpClient& tcp, std::string_view id);
// OPEN, STA (only once the line reported "OPENED"), CLOSE (always).
TVaisalaStatus sws_read_status(TcpClient& tcp, LogSink& log, std::string_view id);

}  // namespace st
