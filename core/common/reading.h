#pragma once
// One reading a check decoded, as a value beside its report line: what was
// measured, the decoded number and the unit the report shows after it.
#include <optional>
#include <string>
#include <string_view>

namespace st {

struct Reading {
    // What the value says, in snake_case: the quantity, then its qualifier
    // where a kind reports several of one quantity ("air_temperature",
    // "wind_speed_avg", "visibility_10min"). The same name means the same
    // quantity with every kind.
    std::string name;
    // The decoded number, in the unit below; the report line shows it
    // rounded to 15 significant digits with a decimal comma, or, for a value
    // the device sends as text, as that text.
    double value = 0;
    // As the report shows it after the number ("°C", "m/s", "klux"); empty
    // where the report shows none (a count, or a kind whose detail block
    // writes bare numbers).
    std::string unit;
    bool operator==(const Reading&) const = default;
};

// A number as a device writes it in a text telegram ("05.5", "+021.3",
// "-0.25", "0012"): an optional sign, then digits with at most one decimal
// point or comma. The telegram's blanks and control characters (the STX
// before its first value) around it are dropped. nullopt for anything else
// ("FFFF.F", a value the sensor could not measure; "15.03.24").
std::optional<double> device_number(std::string_view text);

}  // namespace st
