/*
 * Builds the two queries of the climate sensor test and takes their answers apart. The request
 * functions only fill a command record; the decoders work on the answer record an exchange
 * delivers, using its inhalt and, for telegram 4, its checksum. Telegram 4 has to pass framing,
 * length and check value before it is split, so a failure there leaves all value fields empty.
 */
#include "sensors/climate/cs_telegram.h"

#include <algorithm>
#include <iterator>
#include <vector>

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
constexpr std::string tr_00004_short_cs::*kValueFields[] = {
    &tr_00004_short_cs::windspeed,     &tr_00004_short_cs::winddirection, &tr_00004_short_cs::temperature,
    &tr_00004_short_cs::relHumidity,   &tr_00004_short_cs::airPressure,   &tr_00004_short_cs::brightnessMax,
    &tr_00004_short_cs::dirBrightness, &tr_00004_short_cs::rainIntensity, &tr_00004_short_cs::rainStatus,
    &tr_00004_short_cs::Breitengrad,   &tr_00004_short_cs::Laengengrad,   &tr_00004_short_cs::Hoehe,
    &tr_00004_short_cs::Elev_sonne,    &tr_00004_short_cs::Azimut_sonne,  &tr_00004_short_cs::Date,
    &tr_00004_short_cs::time,
};

}  // namespace

CS_com_message cs_request_sn(uint8_t address) {
    CS_com_message m;
    m.zeiladresse = address;
    m.ID = "SN";
    m.ok = true;
    return m;
}

CS_com_message cs_request_tr_00004(uint8_t address) {
    CS_com_message m;
    m.zeiladresse = address;
    m.ID = "TR";
    m.inhalt = "4";
    m.ok = true;
    return m;
}

std::string cs_decode_sn(const CS_com_message& answer) {
    // substr throws when its start lies past the end, so short texts, a failed answer's empty one
    // included, leave here.
    if (answer.inhalt.size() <= 5) return {};
    return answer.inhalt.substr(5, 8);
}

tr_00004_short_cs cs_decode_tr_00004_short(const CS_com_message& answer) {
    tr_00004_short_cs r;
    const std::string& text = answer.inhalt;
    const size_t stx = text.find(kStx);
    const size_t cr = text.find('\r');
    if (stx == std::string::npos || cr == std::string::npos) return r;

    // With the carriage return ahead of the STX only the two characters appended below remain, too
    // few for the minimum length.
    std::string telegram = cr > stx ? text.substr(stx, cr - stx) : std::string();
    telegram += '\n';
    telegram += kEtx;
    const size_t len = telegram.size();
    if (len < kCsTelegramMinChars || len > kCsTelegramMaxChars) return r;

    // the two check digits stand just before the carriage return
    const int high = hex_value(telegram[len - 4]);
    const int low = hex_value(telegram[len - 3]);
    if (high < 0 || low < 0) return r;
    // Digits "3A" give 3 * 16 + 10 = 58.
    if (high * 16 + low != answer.checksum) return r;

    // an "F" flags a value the sensor could not measure; the last six
    // characters hold the check digits, where F is just a digit
    const size_t f = telegram.find('F');
    // With len 60, an F at index 53 clears cs_ready and one at 54 does not.
    r.cs_ready = !(f != std::string::npos && f + 1 < len - 5);

    std::vector<std::string> pieces;
    split_by_delimiters(telegram, " ", pieces);
    // Pieces beyond the sixteenth are ignored; with fewer, those found stay in the record and ok
    // stays false.
    const size_t n = std::min(pieces.size(), std::size(kValueFields));
    for (size_t i = 0; i < n; ++i) r.*kValueFields[i] = pieces[i];
    if (pieces.size() < std::size(kValueFields)) return r;
    r.ok = true;
    return r;
}

}  // namespace st
