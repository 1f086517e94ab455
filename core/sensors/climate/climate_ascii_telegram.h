#pragma once
// The climate sensor's Thies ASCII protocol as bytes: the two command lines
// of the test, the serial number query "SN" and telegram 4 ("TR" with
// parameter "4", short form), where an answer ends, the answer record with
// its check value, and the decoding of both answers. Telegram values stay
// text. Nothing here touches a connection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/link.h"

namespace st {

// Command and answer alike. A failed answer has ok false, row_address 0,
// id "??", content empty and checksum 0.
struct ClimateAsciiMessage {
    uint8_t row_address = 0;  // bus address 0..99 (0 in an answer)
    std::string id;           // command letters ("SN", "TR"); "??" in an answer
    std::string content;      // parameter text; in an answer the telegram, space runs collapsed
    int32_t checksum = 0;     // answer: XOR of the bytes after the first up to the last "*"
    bool ok = false;
};

// Answers are a few dozen characters; a peer that keeps sending without a
// carriage return is cut off here and the exchange counts as failed.
inline constexpr size_t kClimateAsciiMaxAnswerBytes = 1024;

ClimateAsciiMessage climate_ascii_failed_answer();

// "<address, two digits><id><content>\r", one byte per character. Empty
// for an address above 99.
std::string climate_ascii_command_line(const ClimateAsciiMessage& command);

// Where the answer in the bytes received so far ends: with the first
// carriage return (included). Without one it is incomplete, and invalid
// ("too long") once kClimateAsciiMaxAnswerBytes bytes came.
FrameCut cut_climate_ascii_answer(std::string_view received);

// The answer record for the received bytes (carriage return included):
// check value, collapsed text, ok. Fewer than two bytes give the failed answer.
ClimateAsciiMessage climate_ascii_answer_from_bytes(std::string_view bytes);

// Telegram 4, short form, split into its sixteen values.
struct ClimateTelegram4 {
    bool ok = false;  // all checks passed and all 16 values found
    uint8_t address = 0;
    std::string serial_number;  // from the "SN" answer, filled by the test
    bool ready = false;         // no "F" (a value not measured) before the check part
    bool connected = false;     // the last exchange brought an answer, filled by the test
    std::string wind_speed;
    std::string wind_direction;
    std::string temperature;
    std::string rel_humidity;
    std::string air_pressure;
    std::string brightness_max;
    std::string brightness_direction;
    std::string rain_intensity;
    std::string rain_status;
    std::string latitude;
    std::string longitude;
    std::string height;
    std::string sun_elevation;
    std::string sun_azimuth;
    std::string date;
    std::string time;
};

// Telegram length bounds, the two characters appended by the decoder included.
inline constexpr size_t kClimateTelegramMinChars = 54;
inline constexpr size_t kClimateTelegramMaxChars = 120;

ClimateAsciiMessage climate_ascii_serial_request(uint8_t address);
ClimateAsciiMessage climate_ascii_telegram4_request(uint8_t address);

// Characters 6 to 13 of the answer text (fewer if it is shorter).
std::string climate_ascii_decode_serial(const ClimateAsciiMessage& answer);

// Checks and splits telegram 4. A failed check returns the record as far as
// it was filled, with ok false.
ClimateTelegram4 climate_ascii_decode_telegram4(const ClimateAsciiMessage& answer);

}  // namespace st
