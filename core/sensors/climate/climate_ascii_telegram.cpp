/*
 * Builds the sensor's request records and command lines, and takes its replies apart. Received
 * bytes are cut at the first carriage return, then made into an answer record holding the text
 * with its spaces shortened and a check value computed over the bytes as received. The decoders
 * work from that record alone, and a telegram 4 that fails one of their tests comes back without
 * ok being set.
 */
#include "sensors/climate/climate_ascii_telegram.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/ascii_command.h"
#include "common/tools.h"

namespace st {

namespace {

constexpr char kStx = 2;
constexpr char kEtx = 3;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Telegram 4 values in their order on the wire.
constexpr std::string ClimateTelegram4::*kValueFields[] = {
    &ClimateTelegram4::wind_speed,
    &ClimateTelegram4::wind_direction,
    &ClimateTelegram4::temperature,
    &ClimateTelegram4::rel_humidity,
    &ClimateTelegram4::air_pressure,
    &ClimateTelegram4::brightness_max,
    &ClimateTelegram4::brightness_direction,
    &ClimateTelegram4::rain_intensity,
    &ClimateTelegram4::rain_status,
    &ClimateTelegram4::latitude,
    &ClimateTelegram4::longitude,
    &ClimateTelegram4::height,
    &ClimateTelegram4::sun_elevation,
    &ClimateTelegram4::sun_azimuth,
    &ClimateTelegram4::date,
    &ClimateTelegram4::time,
};

ClimateAsciiMessage request(uint8_t address, const char* id, const char* content) {
    ClimateAsciiMessage m;
    m.row_address = address;
    m.id = id;
    m.content = content;
    m.ok = true;
    return m;
}

}  // namespace

ClimateAsciiMessage climate_ascii_failed_answer() {
    ClimateAsciiMessage m;
    m.id = "??";
    return m;
}

std::string climate_ascii_command_line(const ClimateAsciiMessage& command) {
    return ascii_command_line(command.row_address, command.id, command.content);
}

// The carriage return is looked for before the size is tested, so a long reply that has its end
// still counts as complete. The length includes it: "AB\r" is complete at 3.
FrameCut cut_climate_ascii_answer(std::string_view received) {
    const size_t cr = received.find('\r');
    if (cr != std::string_view::npos) return FrameCut::complete(cr + 1);
    if (received.size() >= kClimateAsciiMaxAnswerBytes) return FrameCut::invalid(FaultCode::TooLong);
    return FrameCut::incomplete();
}

ClimateAsciiMessage climate_ascii_answer_from_bytes(std::string_view bytes) {
    if (bytes.size() < 2) return climate_ascii_failed_answer();
    ClimateAsciiMessage answer = climate_ascii_failed_answer();

    // The check value runs from the second byte (the first is the STX of a
    // telegram) up to the byte before the last "*".
    int32_t check = 0;
    const size_t star = bytes.rfind('*');
    if (star != std::string_view::npos) {
        // The cast keeps a byte above 0x7F from being sign-extended into the upper bits, where the
        // result could not match two hex digits.
        for (size_t i = 1; i < star; ++i) check ^= static_cast<unsigned char>(bytes[i]);
    }

    std::string text;
    text.reserve(bytes.size());
    // Runs of spaces shrink to one, which must not happen before the check value is taken over
    // them. Positions and length limits in the decoders count the shortened text.
    for (const char c : bytes) {
        if (c == ' ' && !text.empty() && text.back() == ' ') continue;
        text += c;
    }
    answer.content = std::move(text);
    answer.checksum = check;
    answer.ok = true;
    return answer;
}

ClimateAsciiMessage climate_ascii_serial_request(uint8_t address) { return request(address, "SN", ""); }

ClimateAsciiMessage climate_ascii_telegram4_request(uint8_t address) { return request(address, "TR", "4"); }

// Takes up to eight characters from position 5; a text of 9 characters gives the 4 that remain.
std::string climate_ascii_decode_serial(const ClimateAsciiMessage& answer) {
    if (answer.content.size() <= 5) return {};
    return answer.content.substr(5, 8);
}

ClimateTelegram4 climate_ascii_decode_telegram4(const ClimateAsciiMessage& answer) {
    ClimateTelegram4 r;
    const std::string& text = answer.content;
    const size_t stx = text.find(kStx);
    const size_t cr = text.find('\r');
    if (stx == std::string::npos || cr == std::string::npos) return r;

    // The line feed and ETX appended below fix the positions counted from the end: with len 100
    // the check digits are at 96 and 97.
    std::string telegram = cr > stx ? text.substr(stx, cr - stx) : std::string();
    telegram += '\n';
    telegram += kEtx;
    const size_t len = telegram.size();
    if (len < kClimateTelegramMinChars || len > kClimateTelegramMaxChars) return r;

    // the two check digits stand just before the carriage return
    const int high = hex_value(telegram[len - 4]);
    const int low = hex_value(telegram[len - 3]);
    if (high < 0 || low < 0) return r;
    if (high * 16 + low != answer.checksum) return r;

    // an "F" flags a value the sensor could not measure; the last six
    // characters hold the check digits, where F is just a digit
    const size_t f = telegram.find('F');
    // With len 100, an F at position 93 or before clears ready; the values are still copied.
    r.ready = !(f != std::string::npos && f + 1 < len - 5);

    std::vector<std::string> pieces;
    split_by_delimiters(telegram, " ", pieces);
    const size_t n = std::min(pieces.size(), std::size(kValueFields));
    for (size_t i = 0; i < n; ++i) r.*kValueFields[i] = pieces[i];
    // With too few pieces the fields copied so far stay filled, so ok must be tested before they
    // are used.
    if (pieces.size() < std::size(kValueFields)) return r;
    r.ok = true;
    return r;
}

}  // namespace st
