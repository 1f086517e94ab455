#pragma once
// The V5 message set of the light sensor: the identification ("AA"),
// readings ("AB") and status ("AC") requests and the decoders of their
// "BA", "BB" and "BC" answers. Pure functions: no connection, no log.
#include <cstdint>

#include "sensors/light/light_frame.h"

namespace st {

struct light_addresses {
    char destination_address = 0;
    char sender_address = 0;
};

// Identification ("BA"): sensor number, a status word and two values
// compared with 1. Only the number is interpreted; the other fields keep the
// positions they come from.
struct light_identification {
    bool ok = false;
    uint16_t sensor_id = 0;
    bool item1_bit0 = false;
    bool item1_bit1 = false;
    bool item1_bit2 = false;
    bool item1_bit3 = false;
    bool item1_bit4 = false;
    bool item1_bit5 = false;
    bool item1_bit6 = false;
    bool item1_bit7 = false;
    bool item1_bit8 = false;
    bool item1_bit9 = false;
    bool item1_bit10 = false;
    bool item1_bit15 = false;
    bool item2_set = false;
    bool item3_set = false;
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
    bool item11_set = false;
    bool shadow_detected = false;  // item 10
    double light_d1 = 0;
    double light_d2 = 0;
    double light_d3 = 0;
    double light_d4 = 0;
    double temperature = 0;   // item 16
    double direct_light = 0;  // item 17
};

// Status and error words ("BC"), unpacked into single flags. Seven flags
// have a known meaning: one says the sensor has no valid GPS signal, six
// that it reports a fault (named by the item and bit they come from). The
// others keep the positions they come from.
struct light_status {
    bool ok = false;
    bool item0_bit0 = false;
    bool item0_bit1 = false;
    bool item0_bit2 = false;
    bool item0_bit3 = false;
    bool item0_bit4 = false;
    bool item0_bit5 = false;
    bool item0_bit6 = false;
    bool item0_bit7 = false;
    bool item0_bit8 = false;
    bool item0_bit9 = false;
    bool item0_bit10 = false;
    bool item0_bit15 = false;
    bool item1_bit0 = false;
    bool item1_bit1 = false;
    bool item1_bit2 = false;
    bool item1_bit3 = false;
    bool item1_bit4 = false;
    bool item1_bit5 = false;
    bool item1_bit6 = false;
    bool item1_bit7 = false;
    bool item1_bit8 = false;
    bool item1_bit9 = false;
    bool item1_bit10 = false;
    bool item1_bit11 = false;
    bool item1_bit12 = false;
    bool item1_bit13 = false;
    bool item1_bit14 = false;
    bool item1_bit15 = false;
    bool fault_item2_bit0 = false;
    bool fault_item2_bit6 = false;
    bool fault_item2_bit7 = false;
    bool fault_item3_bit0 = false;
    bool item3_bit1 = false;
    bool fault_item4_bit0 = false;
    bool item5_set = false;
    bool item6_set = false;
    bool item7_set = false;
    bool item8_bit0 = false;
    bool item8_bit4 = false;
    bool item8_bit5 = false;
    bool item8_bit6 = false;
    bool item8_bit7 = false;
    bool item9_bit0 = false;
    bool item9_bit1 = false;
    bool item9_bit2 = false;
    bool item9_bit3 = false;
    bool item9_bit4 = false;
    bool item9_bit5 = false;
    bool item9_bit6 = false;
    bool item9_bit7 = false;
    bool item10_bit0 = false;
    bool item10_bit1 = false;
    bool no_valid_gps_signal = false;  // item 10, bit 2
    bool item10_bit3 = false;
    bool item10_bit4 = false;
    bool item10_bit5 = false;
    bool fault_item11_bit0 = false;
    bool item11_bit1 = false;
    bool item12_bit0 = false;
    bool item12_bit1 = false;
    bool item12_bit2 = false;
    bool item12_bit3 = false;
    bool item12_bit4 = false;
    bool item12_bit5 = false;
    bool item12_bit6 = false;
    bool item12_bit7 = false;
    bool item12_bit8 = false;
    bool item12_bit9 = false;
    bool item12_bit10 = false;
    bool item13_bit0 = false;
    bool item13_bit1 = false;
    bool item13_bit2 = false;
    bool item13_bit3 = false;
    bool item13_bit4 = false;
    bool item13_bit5 = false;
    bool item13_bit6 = false;
    bool item13_bit7 = false;
    bool item13_bit8 = false;
    bool item13_bit9 = false;
    bool item13_bit10 = false;
    bool item13_bit11 = false;
    bool item13_bit12 = false;
    bool item13_bit13 = false;
    bool item13_bit14 = false;
    bool item13_bit15 = false;
};

// Whether one of the six fault flags is set.
bool light_reports_fault(const light_status& status);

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
