/*
 * Builds the command line, finds the end of the answer and decodes telegram 4. Decoding runs in a
 * fixed order: cut out the telegram, check its length, check its checksum, then split it into
 * fields. A failure at any step returns the record as filled so far with ok still false, so
 * callers must look at ok before using other fields. The flag table links field positions to
 * record members and serves both the decoder and the flag queries.
 */
#include "sensors/precipitation/precipitation_telegram.h"

#include <optional>
#include <vector>

#include "common/ascii_command.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/tools.h"

namespace st {

namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kCr = '\r';
constexpr char kLf = '\n';

// the 15 status flags in telegram order, error flags first
constexpr bool precipitation_telegram4::*kFlags[kTelegram4FlagCount] = {
    &precipitation_telegram4::error_laser,
    &precipitation_telegram4::error_static_signal,
    &precipitation_telegram4::error_laser_temperature_analog,
    &precipitation_telegram4::error_laser_temperature_digital,
    &precipitation_telegram4::error_laser_current_analog,
    &precipitation_telegram4::error_laser_current_digital,
    &precipitation_telegram4::error_sensor_supply,
    &precipitation_telegram4::warning_laser_head_window_heating,
    &precipitation_telegram4::warning_receiver_head_window_heating,
    &precipitation_telegram4::warning_window_heating_temperature_probe,
    &precipitation_telegram4::warning_window_heating_supply,
    &precipitation_telegram4::warning_housing_heating,
    &precipitation_telegram4::warning_head_heating,
    &precipitation_telegram4::warning_arm_heating,
    &precipitation_telegram4::warning_laser_power_control_high,
};
// Covers the leading entries of kFlags, so reordering the table changes which flags count as
// errors.
constexpr int kErrorFlagCount = 7;

}  // namespace

std::string precipitation_request_frame(const precipitation_request& request) {
    return ascii_command_line(request.address, request.command, request.parameters);
}

FrameCut cut_precipitation_line(std::string_view received) {
    const size_t cr = received.find(kCr);
    if (cr == std::string_view::npos) return FrameCut::incomplete();
    if (cr == 0) return FrameCut::invalid(FaultCode::EmptyLine);
    // The count includes the carriage return: with the return at index 5, the line is 6 bytes
    // long.
    return FrameCut::complete(cr + 1);
}

bool precipitation_telegram4_flag(const precipitation_telegram4& record, int k) {
    if (k < 0 || k >= kTelegram4FlagCount) return false;
    return record.*kFlags[k];
}

bool precipitation_telegram4_has_error(const precipitation_telegram4& record) {
    for (int k = 0; k < kErrorFlagCount; ++k) {
        if (record.*kFlags[k]) return true;
    }
    return false;
}

precipitation_request precipitation_request_telegram4(uint8_t address) { return {address, "TR", "00004"}; }

precipitation_telegram4 precipitation_decode_telegram4(std::string_view in) {
    precipitation_telegram4 record;

    const size_t stx = in.find(kStx);
    const size_t cr = in.find(kCr);
    if (stx == std::string_view::npos || cr == std::string_view::npos) return record;

    // The link stops at the carriage return; line feed and end-of-text
    // complete the telegram as the device sent it, and the checksum covers
    // them. A carriage return ahead of the start leaves only those two.
    std::string telegram;
    // Bytes ahead of the start character are dropped. Without the guard, a carriage return before
    // the start would make the unsigned length wrap around.
    if (cr >= stx) telegram = std::string(in.substr(stx, cr - stx + 1));
    telegram += kLf;
    telegram += kEtx;

    const size_t n = telegram.size();
    // The two appended characters count, so start to carriage return must span 2210 to 2228 bytes.
    // The minimum also keeps the subtractions below from wrapping.
    if (n < kTelegram4MinLength || n > kTelegram4MaxLength) return record;

    // checksum: two hex digits, then one character, then the carriage return
    const size_t cs_hi = n - 6;
    const size_t cs_lo = n - 5;
    const auto hi = hex_digit_value(telegram[cs_hi]);
    const auto lo = hex_digit_value(telegram[cs_lo]);
    if (!hi || !lo) return record;
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i == cs_hi || i == cs_lo) continue;
        sum += static_cast<unsigned char>(telegram[i]);
    }
    // The outer modulo maps a remainder of 0 to 0 instead of 256. For a sum of 1000 the remainder
    // is 232, so 24 is expected, sent as the digits 18.
    const unsigned expected = (256 - sum % 256) % 256;
    if (static_cast<unsigned>(*hi * 16 + *lo) != expected) return record;

    // with the start character read as a digit the first field is a plain number
    telegram[0] = '0';
    std::vector<std::string> fields;
    split_by_delimiters(telegram, ";", fields);

    auto int_field = [&](size_t i) -> std::optional<int32_t> {
        if (i >= fields.size()) return std::nullopt;
        return try_str_to_int(fields[i]);
    };

    const auto address = int_field(0);
    if (!address) return record;
    record.address = static_cast<uint8_t>(*address & 0xFF);
    const auto sn = int_field(1);
    if (!sn) return record;
    record.serial_number = static_cast<uint32_t>(*sn);

    if (fields.size() <= 12) return record;
    record.metar_1min = fields[11];
    record.intensity_1min = fields[12];

    for (int k = 0; k < kTelegram4FlagCount; ++k) {
        const auto value = int_field(static_cast<size_t>(kTelegram4FirstFlagField + k));
        if (!value) return record;
        // Any nonzero number sets the flag; k = 0 reads field 20 and k = 14 reads field 34.
        record.*kFlags[k] = *value != 0;
    }

    // Set last, so ok means that all 15 flags were readable as well.
    record.ok = true;
    return record;
}

}  // namespace st
