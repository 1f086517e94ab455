#pragma once
// Telegram 4 of the precipitation monitor: the request, and the check and
// decoding of the answer into its short form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sensors/precipitation/pm_com.h"

namespace st {

// The decoded fields of telegram 4; field numbers count the telegram's
// semicolon-separated fields from 0.
struct tr_00004_short {
    bool ok = false;
    uint8_t address = 0;       // field 0
    uint32_t SN = 0;           // field 1
    std::string m1_metar;      // field 11, one-minute weather code as sent
    std::string m1_intensity;  // field 12, mm/h as sent
    // error flags, fields 20 to 26
    bool status_fehler_laser = false;
    bool status_fehler_statisches_signal = false;
    bool status_fehler_lasertemperatur_analog = false;
    bool status_fehler_lasertemperatur_digital = false;
    bool status_fehler_laserstrom_analog = false;
    bool status_fehler_laserstrom_digital = false;
    bool status_fehler_sensorversorgung = false;
    // warning flags, fields 27 to 34
    bool status_warnung_glasheizung_laserkopf = false;
    bool status_warnung_glasheizung_empfangskopf = false;
    bool status_warnung_glasheizung_temperaturfuehler = false;
    bool status_warnung_glasheizung_heizungsversorgung = false;
    bool status_warnung_glasheizung_heizung_gehaeuse = false;
    bool status_warnung_glasheizung_heizung_kopf = false;
    bool status_warnung_glasheizung_heizung_buegel = false;
    bool status_warnung_glasheizung_regelausgang_laserleistung_hoch = false;
};

// Telegram length from start-of-text to end-of-text, both included.
inline constexpr size_t kTr00004MinLength = 2212;
inline constexpr size_t kTr00004MaxLength = 2230;
// Field number of the first status flag; 15 flags follow in table order.
inline constexpr int kTr00004FirstFlagField = 20;
inline constexpr int kTr00004FlagCount = 15;

// Status flag k (0..14) in telegram order, the seven error flags first.
bool tr_00004_flag(const tr_00004_short& record, int k);
// Whether one of the seven error flags is set.
bool tr_00004_has_error(const tr_00004_short& record);

// "TR" "00004" to the given address.
pm_com_message pm_request_tr_00004(uint8_t address);

// Checks framing, length and checksum of the answer's inhalt and decodes
// it. Never raises; every problem gives ok = false.
tr_00004_short pm_decode_tr_00004_short(const pm_com_message& answer);

}  // namespace st
