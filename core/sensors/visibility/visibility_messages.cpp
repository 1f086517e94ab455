#include "sensors/visibility/visibility_messages.h"

#include <cstddef>

#include "common/numbers.h"
#include "common/text.h"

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

std::string visibility_command(VisibilityCommand kind, std::string_view id) {
    const std::string ident(id);
    switch (kind) {
        case VisibilityCommand::Poll: return std::string{kCr, kEnq} + "PW " + ident + " 0" + kCr;
        case VisibilityCommand::OpenId: return "OPEN " + ident + kCr;
        case VisibilityCommand::Open: return std::string("OPEN") + kCr;
        case VisibilityCommand::Close: return std::string("CLOSE") + kCr;
        case VisibilityCommand::Status: return std::string("STA") + kCr;
        case VisibilityCommand::Parameters: return std::string("PAR") + kCr;
        case VisibilityCommand::Clean: return std::string("CLEAN") + kCr;
        case VisibilityCommand::Config: return std::string("CONF") + kCr;
        case VisibilityCommand::EmptyLine: return std::string(1, kCr);
        case VisibilityCommand::IdLine: return ident + kCr;
        case VisibilityCommand::Zero: return std::string("0") + kCr;
        default: return std::string(1, kCr);
    }
}

std::string visibility_alarm_text(int32_t code) {
    switch (code) {
        case 0: return "No visibility alarm";
        case 1: return "Visibility alarm 1";
        case 2: return "Visibility alarm 2";
        case 3: return "Visibility alarm 3";
        default: return {};
    }
}

std::string visibility_hardware_text(int32_t code) {
    switch (code) {
        case 0: return "No hardware alarm";
        case 1: return "Hardware error";
        case 2: return "Hardware warning";
        case 3: return "Backscatter alarm";
        case 4: return "Backscatter warning";
        default: return {};
    }
}

VisibilityData visibility_parse_data(std::string_view answer, std::string_view id) {
    VisibilityData data;
    if (!contains_text(answer, id)) return data;

    // Data message 0 after the start-of-text character k: visibility alarm
    // at k+1, hardware alarm at k+2, a blank, then the one-minute and the
    // ten-minute visibility in six characters each (k+4..k+9, k+10..k+15).
    // A message without start-of-text, cut short, or with fields that are
    // no numbers (the sensor sends slashes while a reading is missing)
    // cannot be judged, so it does not count as the sensor's data message.
    const size_t k = position(answer, std::string_view(&kVisibilityStx, 1));
    if (k == 0 || answer.size() < k + 15) return data;
    const auto vis_alarm = number_at(answer, k + 1, 1);
    const auto hardware = number_at(answer, k + 2, 1);
    const auto vis_1min = number_at(answer, k + 4, 6);
    const auto vis_10min = number_at(answer, k + 10, 6);
    if (!vis_alarm || !hardware || !vis_1min || !vis_10min) return data;

    data.ok = true;
    data.vis_alarm = *vis_alarm;
    data.vis_alarm_text = visibility_alarm_text(data.vis_alarm);
    data.hardware_state = *hardware;
    data.hardware_state_text = visibility_hardware_text(data.hardware_state);
    data.visibility_1min = *vis_1min;
    data.visibility_10min = *vis_10min;
    return data;
}

void visibility_parse_status(std::string_view report, VisibilityStatus& status, LogSink& log) {
    static constexpr std::string_view kSerial = "SN:";
    static constexpr std::string_view kVersion = "V ";
    static constexpr std::string_view kHardware = "HARDWARE :";
    static constexpr std::string_view kSignal = "SIGNAL";

    if (contains_text(report, kSerial)) {
        status.connected = true;
        status.serial = copy_text(report, position(report, kSerial) + kSerial.size(), 8);
    } else {
        status.response_ok = false;
    }
    if (contains_text(report, kVersion)) {
        status.software_version = copy_text(report, position(report, kVersion) + kVersion.size(), 5);
    } else {
        status.response_ok = false;
    }
    if (contains_text(report, kHardware)) {
        // the character right after the marker is skipped
        status.hardware = copy_text(report, position(report, kHardware) + kHardware.size() + 1);
        log.add(latin1_to_utf8(status.hardware));
        status.hardware_ok = contains_text(status.hardware, "OK");
    } else {
        status.response_ok = false;
    }
    if (contains_text(report, kSignal)) {
        status.messages = copy_text(report, position(report, kSignal));
    } else {
        status.response_ok = false;
    }
}

}  // namespace st
