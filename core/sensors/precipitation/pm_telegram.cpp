/*
 * Builds the request for telegram 4 and turns the monitor's answer line into a tr_00004_short
 * record. Decoding cuts the telegram out of the line, restores its ending, verifies length and
 * checksum, and only then splits it into fields. Any failed step returns the record as filled so
 * far, so its values count only when ok is set. The flag table kFlags ties the decoder and both
 * flag queries to one order.
 */
#include "sensors/precipitation/pm_telegram.h"

#include <optional>
#include <vector>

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
constexpr bool tr_00004_short::*kFlags[kTr00004FlagCount] = {
    &tr_00004_short::status_fehler_laser,
    &tr_00004_short::status_fehler_statisches_signal,
    &tr_00004_short::status_fehler_lasertemperatur_analog,
    &tr_00004_short::status_fehler_lasertemperatur_digital,
    &tr_00004_short::status_fehler_laserstrom_analog,
    &tr_00004_short::status_fehler_laserstrom_digital,
    &tr_00004_short::status_fehler_sensorversorgung,
    &tr_00004_short::status_warnung_glasheizung_laserkopf,
    &tr_00004_short::status_warnung_glasheizung_empfangskopf,
    &tr_00004_short::status_warnung_glasheizung_temperaturfuehler,
    &tr_00004_short::status_warnung_glasheizung_heizungsversorgung,
    &tr_00004_short::status_warnung_glasheizung_heizung_gehaeuse,
    &tr_00004_short::status_warnung_glasheizung_heizung_kopf,
    &tr_00004_short::status_warnung_glasheizung_heizung_buegel,
    &tr_00004_short::status_warnung_glasheizung_regelausgang_laserleistung_hoch,
};
// Entries 0 to 6 of kFlags are the errors and 7 to 14 the warnings; a new error flag must go into
// the leading group and raise this count.
constexpr int kErrorFlagCount = 7;

}  // namespace

// An index outside the table reads as false instead of reaching past kFlags.
bool tr_00004_flag(const tr_00004_short& record, int k) {
    if (k < 0 || k >= kTr00004FlagCount) return false;
    return record.*kFlags[k];
}

bool tr_00004_has_error(const tr_00004_short& record) {
    for (int k = 0; k < kErrorFlagCount; ++k) {
        if (record.*kFlags[k]) return true;
    }
    return false;
}

// For address 5 the link sends "05TR00004" and a carriage return. An address above 99 yields an
// empty frame there, and the exchange comes back with ok false.
pm_com_message pm_request_tr_00004(uint8_t address) {
    pm_com_message request;
    request.zeiladresse = address;
    request.ID = "TR";
    request.inhalt = "00004";
    request.ok = true;
    return request;
}

tr_00004_short pm_decode_tr_00004_short(const pm_com_message& answer) {
    tr_00004_short record;
    const std::string& in = answer.inhalt;

    // answer.ok is not consulted: a failed exchange leaves inhalt empty, so this search already
    // ends the decoding.
    const size_t stx = in.find(kStx);
    const size_t cr = in.find(kCr);
    if (stx == std::string::npos || cr == std::string::npos) return record;

    // The link stops at the carriage return; line feed and end-of-text
    // complete the telegram as the device sent it, and the checksum covers
    // them. A carriage return ahead of the start leaves only those two.
    std::string telegram;
    if (cr >= stx) telegram = in.substr(stx, cr - stx + 1);
    telegram += kLf;
    telegram += kEtx;

    const size_t n = telegram.size();
    if (n < kTr00004MinLength || n > kTr00004MaxLength) return record;

    // checksum: two hex digits, then one character, then the carriage return
    const size_t cs_hi = n - 6;
    // Counted from the end: ETX is n - 1, LF n - 2, CR n - 3, the single character n - 4, which
    // puts the digits at n - 6 and n - 5.
    const size_t cs_lo = n - 5;
    const auto hi = hex_digit_value(telegram[cs_hi]);
    const auto lo = hex_digit_value(telegram[cs_lo]);
    if (!hi || !lo) return record;
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i == cs_hi || i == cs_lo) continue;
        sum += static_cast<unsigned char>(telegram[i]);
    }
    // Sum and checksum together make a multiple of 256. A sum of 1000 leaves 232, so 24 is
    // expected, sent as "18"; the outer modulo turns 256 into 0 when the sum is itself a multiple.
    const unsigned expected = (256 - sum % 256) % 256;
    if (static_cast<unsigned>(*hi * 16 + *lo) != expected) return record;

    // with the start character read as a digit the first field is a plain number
    telegram[0] = '0';
    std::vector<std::string> fields;
    split_by_delimiters(telegram, ";", fields);

    // A missing field and an unreadable one both come back as nullopt, so callers need a single
    // test.
    auto int_field = [&](size_t i) -> std::optional<int32_t> {
        if (i >= fields.size()) return std::nullopt;
        return try_str_to_int(fields[i]);
    };

    const auto address = int_field(0);
    if (!address) return record;
    record.address = static_cast<uint8_t>(*address & 0xFF);
    const auto sn = int_field(1);
    if (!sn) return record;
    record.SN = static_cast<uint32_t>(*sn);

    // Both text fields are indexed directly, so at least 13 fields must exist.
    if (fields.size() <= 12) return record;
    record.m1_metar = fields[11];
    record.m1_intensity = fields[12];

    for (int k = 0; k < kTr00004FlagCount; ++k) {
        // Flag k sits in field kTr00004FirstFlagField + k, and any nonzero number sets it. One
        // unreadable flag ends decoding with the earlier ones already stored.
        const auto value = int_field(static_cast<size_t>(kTr00004FirstFlagField + k));
        if (!value) return record;
        record.*kFlags[k] = *value != 0;
    }

    record.ok = true;
    return record;
}

}  // namespace st
