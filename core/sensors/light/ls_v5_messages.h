#pragma once
// The V5 message set of the light sensor: the "AA", "AB" and "AC" requests
// and the decoders of their "BA", "BB" and "BC" answers. Pure functions: no
// connection, no log.
#include <cstdint>

#include "sensors/light/ls_com.h"

namespace st {

struct ls_address_pair {
    char zeiladresse = 0;      // destination
    char absenderadresse = 0;  // sender
};

// Identification: sensor number, a status word and two values compared with 1.
struct ls_v5_BA {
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

// Readings. The sensor sends its position in radians; the record holds degrees.
struct ls_v5_BB {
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

// Status and error words, unpacked into single flags.
struct ls_v5_BC {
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
    bool item2_bit0 = false;
    bool item2_bit6 = false;
    bool item2_bit7 = false;
    bool item3_bit0 = false;
    bool item3_bit1 = false;
    bool item4_bit0 = false;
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
    bool item10_bit2 = false;
    bool item10_bit3 = false;
    bool item10_bit4 = false;
    bool item10_bit5 = false;
    bool item11_bit0 = false;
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

ls_com_message ls_v5_make_AA(ls_address_pair addresses);
ls_com_message ls_v5_make_AB(ls_address_pair addresses);
ls_com_message ls_v5_make_AC(ls_address_pair addresses);

// Each returns a record with ok false (and the items before the first bad
// one decoded) unless the exchange succeeded, the identifier matches and
// every item parses.
ls_v5_BA ls_v5_read_BA(const ls_com_message& answer);
ls_v5_BB ls_v5_read_BB(const ls_com_message& answer);
ls_v5_BC ls_v5_read_BC(const ls_com_message& answer);

}  // namespace st
