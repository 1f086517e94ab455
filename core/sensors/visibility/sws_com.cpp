#include "sensors/visibility/sws_com.h"

#include <cstddef>

#include "common/errors.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/tools.h"

namespace st {

namespace {

constexpr char kCr = '\r';
constexpr char kEnq = '\x05';

// Upper case of one Latin-1 character: a-z and the accented small letters
// (except the division sign and the two that have no capital in Latin-1).
char upper_latin1(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 0x20);
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 0x20);
    return c;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper_latin1(c);
    return out;
}

// The sensor's texts are matched without regard to letter case. An empty
// needle is never found.
bool contains_text(std::string_view text, std::string_view needle) {
    if (needle.empty()) return false;
    return upper(text).find(upper(needle)) != std::string::npos;
}

// Position (from 1) of the first occurrence with exact case, 0 when there
// is none. Readings are taken at this position even when the marker was
// only found in another letter case.
size_t position(std::string_view text, std::string_view needle) {
    if (needle.empty()) return 0;
    const size_t at = text.find(needle);
    return at == std::string_view::npos ? 0 : at + 1;
}

// `count` characters from position `index` (from 1), cut at the end of the
// text; a position before the first character starts at the first.
std::string copy_text(std::string_view text, size_t index, size_t count = std::string_view::npos) {
    if (index < 1) index = 1;
    if (index > text.size()) return {};
    return std::string(text.substr(index - 1, count));
}

// A field of the data message read as a decimal number; characters that
// do not form one (a missing reading is sent as slashes) give nothing.
std::optional<int32_t> number_at(std::string_view text, size_t index, size_t count) {
    return try_str_to_int(text.substr(index - 1, count));
}

}  // namespace

std::string sws_build_command(uint32_t kind, std::string_view id) {
    const std::string ident(id);
    switch (kind) {
        case kSwsPoll: return std::string{kCr, kEnq} + "PW " + ident + " 0" + kCr;
        case kSwsOpenId: return "OPEN " + ident + kCr;
        case kSwsOpen: return std::string("OPEN") + kCr;
        case kSwsClose: return std::string("CLOSE") + kCr;
        case kSwsStatus: return std::string("STA") + kCr;
        case kSwsParameters: return std::string("PAR") + kCr;
        case kSwsClean: return std::string("CLEAN") + kCr;
        case kSwsConfig: return std::string("CONF") + kCr;
        case kSwsEmptyLine: return std::string(1, kCr);
        case kSwsIdLine: return ident + kCr;
        case kSwsZero: return std::string("0") + kCr;
        default: return std::string(1, kCr);
    }
}

std::optional<std::string> sws_com_exchange(TcpClient& tcp, std::string_view command) {
    tcp.ConnectTimeout = kSwsConnectTimeoutMs;
    try {
        tcp.Connect();
    } catch (const IoError&) {
        return std::nullopt;
    }
    tcp.InputBufferClear();
    try {
        tcp.WriteDirect(std::string(command));
    } catch (const IoError&) {
        tcp.disconnect_and_discard();
        return std::nullopt;
    }

    // The answer is not read up to a terminator: whatever the sensor sends
    // within this window is the answer; later bytes go with the connection.
    wait_ms(kSwsAnswerWaitMs);
    try {
        tcp.CheckForDataOnSource(kSwsFurtherWaitMs);
    } catch (const IoError&) {
        // The converter dropped the line; bytes that came before still count.
    }
    std::string answer;
    const bool flooded = tcp.InputBufferSize() >= kSwsMaxAnswerBytes;
    // takes what is buffered without waiting
    if (!tcp.InputBufferIsEmpty()) tcp.ReadBytes(answer, tcp.InputBufferSize(), true);
    tcp.disconnect_and_discard();

    if (flooded || answer.size() < 2) return std::nullopt;
    return answer;
}

std::string sws_vis_alarm_text(int32_t code) {
    switch (code) {
        case 0: return "No visibility alarm";
        case 1: return "Visibility alarm 1";
        case 2: return "Visibility alarm 2";
        case 3: return "Visibility alarm 3";
        default: return {};
    }
}

std::string sws_hardware_state_text(int32_t code) {
    switch (code) {
        case 0: return "No hardware alarm";
        case 1: return "Hardware error";
        case 2: return "Hardware warning";
        case 3: return "Backscatter alarm";
        case 4: return "Backscatter warning";
        default: return {};
    }
}

TVaisalaVisData sws_parse_visdata(std::string_view answer, std::string_view id) {
    TVaisalaVisData data;
    if (!contains_text(answer, id)) return data;

    // Data message 0 after the start-of-text character k: visibility alarm
    // at k+1, hardware alarm at k+2, a blank, then the one-minute and the
    // ten-minute visibility in six characters each (k+4..k+9, k+10..k+15).
    // A message without start-of-text, cut short, or with fields that are
    // no numbers (the sensor sends slashes while a reading is missing)
    // cannot be judged, so it does not count as the sensor's data message.
    const size_t k = position(answer, std::string_view(&kSwsStx, 1));
    if (k == 0 || answer.size() < k + 15) return data;
    const auto vis_alarm = number_at(answer, k + 1, 1);
    const auto hardware = number_at(answer, k + 2, 1);
    const auto vis_1min = number_at(answer, k + 4, 6);
    const auto vis_10min = number_at(answer, k + 10, 6);
    if (!vis_alarm || !hardware || !vis_1min || !vis_10min) return data;

    data.ComOk = true;
    data.visAlarm = *vis_alarm;
    data.visAlarmmsg = sws_vis_alarm_text(data.visAlarm);
    data.hardwareState = *hardware;
    data.hardwareStatemsg = sws_hardware_state_text(data.hardwareState);
    data.Vis1min = *vis_1min;
    data.Vis10min = *vis_10min;
    return data;
}

void sws_parse_status_report(std::string_view report, TVaisalaStatus& status, LogSink& log) {
    static constexpr std::string_view kSerial = "SN:";
    static constexpr std::string_view kVersion = "V ";
    static constexpr std::string_view kHardware = "HARDWARE :";
    static constexpr std::string_view kSignal = "SIGNAL";

    if (contains_text(report, kSerial)) {
        status.ComOk = true;
        status.Serial = copy_text(report, position(report, kSerial) + kSerial.size(), 8);
    } else {
        status.ResponseOk = false;
    }
    if (contains_text(report, kVersion)) {
        status.SWVersion = copy_text(report, position(report, kVersion) + kVersion.size(), 5);
    } else {
        status.ResponseOk = false;
    }
    if (contains_text(report, kHardware)) {
        // the character right after the marker is skipped
        status.Hardware = copy_text(report, position(report, kHardware) + kHardware.size() + 1);
        log.add(latin1_to_utf8(status.Hardware));
        status.HardwareOk = contains_text(status.Hardware, "OK");
    } else {
        status.ResponseOk = false;
    }
    if (contains_text(report, kSignal)) {
        status.Messages = copy_text(report, position(report, kSignal));
    } else {
        status.ResponseOk = false;
    }
}

TVaisalaVisData sws_read_visdata(TcpClient& tcp, std::string_view id) {
    const auto answer = sws_com_exchange(tcp, sws_build_command(kSwsPoll, id));
    return sws_parse_visdata(answer.value_or(std::string()), id);
}

TVaisalaStatus sws_read_status(TcpClient& tcp, LogSink& log, std::string_view id) {
    TVaisalaStatus status;
    status.ResponseOk = true;

    // The operator line opens on one connection, answers "STA" on the next
    // and is closed on a third: it lives in the sensor, not in the link.
    std::string report = sws_com_exchange(tcp, sws_build_command(kSwsOpenId, id)).value_or(std::string());
    if (report.find("OPENED") != std::string::npos) {
        if (auto sta = sws_com_exchange(tcp, sws_build_command(kSwsStatus, id))) report = std::move(*sta);
    } else {
        status.ResponseOk = false;
    }

    sws_parse_status_report(report, status, log);

    // Closed whatever happened, also when the opening was not confirmed, so
    // the sensor does not stay in operator mode.
    sws_com_exchange(tcp, sws_build_command(kSwsClose, id));
    return status;
}

}  // namespace st
