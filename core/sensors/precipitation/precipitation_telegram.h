#pragma once
// The precipitation monitor's ASCII telegrams: the command line out, where
// the answer line ends, and the check and decoding of telegram 4 into its
// short form. Pure functions. Texts hold one character per wire byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/link.h"

namespace st {

// A command line to the monitor.
struct precipitation_request {
    uint8_t address = 0;     // device address 0..99
    std::string command;     // command letters ("TR")
    std::string parameters;  // parameter text ("00004")
};

// Two address digits, command, parameters, CR. Empty for an address above 99.
std::string precipitation_request_frame(const precipitation_request& request);

// The answer is one line, up to and including the first carriage return;
// a carriage return alone is no answer (Invalid "empty line").
FrameCut cut_precipitation_line(std::string_view received);

// The decoded fields of telegram 4; field numbers count the telegram's
// semicolon-separated fields from 0.
struct precipitation_telegram4 {
    bool ok = false;
    uint8_t address = 0;         // field 0
    uint32_t serial_number = 0;  // field 1
    std::string metar_1min;      // field 11, one-minute weather code as sent
    std::string intensity_1min;  // field 12, mm/h as sent
    // error flags, fields 20 to 26
    bool error_laser = false;
    bool error_static_signal = false;
    bool error_laser_temperature_analog = false;
    bool error_laser_temperature_digital = false;
    bool error_laser_current_analog = false;
    bool error_laser_current_digital = false;
    bool error_sensor_supply = false;
    // warning flags, fields 27 to 34
    bool warning_laser_head_window_heating = false;
    bool warning_receiver_head_window_heating = false;
    bool warning_window_heating_temperature_probe = false;
    bool warning_window_heating_supply = false;
    bool warning_housing_heating = false;
    bool warning_head_heating = false;
    bool warning_arm_heating = false;
    bool warning_laser_power_control_high = false;
};

// Telegram length from start-of-text to end-of-text, both included.
inline constexpr size_t kTelegram4MinLength = 2212;
inline constexpr size_t kTelegram4MaxLength = 2230;
// Field number of the first status flag; 15 flags follow in table order.
inline constexpr int kTelegram4FirstFlagField = 20;
inline constexpr int kTelegram4FlagCount = 15;

// Status flag k (0..14) in telegram order, the seven error flags first.
bool precipitation_telegram4_flag(const precipitation_telegram4& record, int k);
// Whether one of the seven error flags is set.
bool precipitation_telegram4_has_error(const precipitation_telegram4& record);

// "TR" "00004" to the given address.
precipitation_request precipitation_request_telegram4(uint8_t address);

// Checks framing, length and checksum of an answer line and decodes it.
// Never raises; every problem gives ok = false.
precipitation_telegram4 precipitation_decode_telegram4(std::string_view line);

}  // namespace st
