#pragma once
// The two Thies ASCII commands of the climate sensor test, the serial
// number query "SN" and telegram 4 ("TR" with parameter "4", short form),
// and the decoding of their answers. Telegram values stay text.
#include <cstdint>
#include <string>

#include "sensors/climate/cs_com.h"

namespace st {

struct tr_00004_short_cs {
    bool ok = false;  // all checks passed and all 16 values found
    uint8_t address = 0;
    std::string SN;         // from the "SN" answer, filled by the test
    bool cs_ready = false;  // no "F" before the check part
    bool ConOk = false;     // the last exchange brought an answer, filled by the test
    std::string windspeed;
    std::string winddirection;
    std::string temperature;
    std::string relHumidity;
    std::string airPressure;
    std::string brightnessMax;
    std::string dirBrightness;
    std::string rainIntensity;
    std::string rainStatus;
    std::string Breitengrad;
    std::string Laengengrad;
    std::string Hoehe;
    std::string Elev_sonne;
    std::string Azimut_sonne;
    std::string Date;
    std::string time;
};

// Telegram length bounds, the two characters appended by the decoder included.
inline constexpr size_t kCsTelegramMinChars = 54;
inline constexpr size_t kCsTelegramMaxChars = 120;

CS_com_message cs_request_sn(uint8_t address);
CS_com_message cs_request_tr_00004(uint8_t address);

// Characters 6 to 13 of the answer text (fewer if it is shorter).
std::string cs_decode_sn(const CS_com_message& answer);

// Checks and splits telegram 4. A failed check returns the record as far as
// it was filled, with ok false.
tr_00004_short_cs cs_decode_tr_00004_short(const CS_com_message& answer);

}  // namespace st
