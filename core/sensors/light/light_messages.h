#pragma once
// The V5 message set of the light sensor: the identification ("AA"),
// readings ("AB") and status ("AC") requests and the decoders of their
// "BA", "BB" and "BC" answers. Pure functions: no connection, no log.
#include <array>
#include <cstddef>
#include <cstdint>

#include "sensors/light/light_frame.h"

namespace st {

struct light_addresses {
    char destination_address = 0;
    char sender_address = 0;
};

// Identification ("BA"): sensor number, a status word and two values
// compared with 1. Only the number is interpreted; the status word keeps
// the bits the sensor documents (0 to 10 and 15).
struct light_identification {
    bool ok = false;
    uint16_t sensor_id = 0;
    uint16_t status_word = 0;
    bool value2_is_one = false;
    bool value3_is_one = false;
};

// Readings ("BB"). The sensor sends its position in radians; the record
// holds degrees. Fields named after their item are not interpreted.
struct light_readings {
    bool ok = false;
    double sensitivity = 0;
    double item1 = 0;
    double latitude = 0;
    double longitude = 0;
    double item4 = 0;
    double mjd = 0;  // date and time as a Modified Julian Date
    int32_t item6 = 0;
    double item7 = 0;
    double item8 = 0;
    double item9 = 0;
    bool value11_is_one = false;
    bool shadow_detected = false;  // item 10
    double light_d1 = 0;
    double light_d2 = 0;
    double light_d3 = 0;
    double light_d4 = 0;
    double temperature = 0;   // item 16
    double direct_light = 0;  // item 17
};

inline constexpr size_t kLightStatusWords = 14;

// Status and error words ("BC"), each with the bits the sensor documents
// (the rest are dropped); words 5 to 7 are values compared with 1 and hold
// 1 or 0. Seven bits have a known meaning: one says the sensor has no valid
// GPS signal, six that it reports a fault.
struct light_status {
    bool ok = false;
    std::array<uint16_t, kLightStatusWords> words{};

    bool bit(size_t word, int n) const { return word < words.size() && n >= 0 && n < 16 && (words[word] >> n) & 1u; }
    bool no_valid_gps_signal() const { return bit(10, 2); }
    bool reports_fault() const { return bit(2, 0) || bit(2, 6) || bit(2, 7) || bit(3, 0) || bit(4, 0) || bit(11, 0); }
};

light_message light_identification_request(light_addresses addresses);
light_message light_readings_request(light_addresses addresses);
light_message light_status_request(light_addresses addresses);

// Each returns a record with ok false (and the items before the first bad
// one decoded) unless the exchange succeeded, the identifier matches and
// every item parses.
light_identification light_decode_identification(const light_message& answer);
light_readings light_decode_readings(const light_message& answer);
light_status light_decode_status(const light_message& answer);

}  // namespace st
