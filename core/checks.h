#pragma once
// The seven checks of the selector: which routine and description belong to
// each entry, and running one of them for any front end.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"
#include "common/reading.h"
#include "common/routine_context.h"
#include "common/routine_frame.h"

namespace st {

// The kinds in the order of the selector.
inline constexpr Kind kKinds[kKindCount] = {
    Kind::LightSensor,      Kind::PrecipitationMonitor, Kind::HygroThermoTransmitter, Kind::ClimateSensor,
    Kind::VisibilitySensor, Kind::ISpinSensor,          Kind::ConverterTest,
};
// The kind of a selector item index, or nothing outside 0..6.
constexpr std::optional<Kind> kind_at(int index) {
    if (index < 0 || index >= kKindCount) return std::nullopt;
    return kKinds[index];
}

using Routine = bool (*)(TestContext&);

// The description of a kind.
const RoutineInfo& routine_info(Kind kind);
Routine routine_for(Kind kind);
// The kind of a selector entry text (exact match), or nothing.
std::optional<Kind> selector_kind(std::string_view entry_text);
// A sensor kind as the command line and the site file name it: the selector
// index 0 to 6 in decimal digits, leading zeros allowed ("6", "06"), or the
// selector entry text exactly (case and blanks included). The caller drops
// the blanks and tabs around the field first.
std::optional<Kind> parse_sensor_kind(std::string_view text);
// Why parse_sensor_kind refused `text`, in the words of the command line and
// the site file alike: "sensor index '9' is not 0 to 6", "unknown sensor
// 'wind vane' (an index 0 to 6 or one of: light sensor, ...)".
std::string sensor_kind_error(std::string_view text);
// Default port text for the selector entry of a kind.
const char* default_port_for(Kind kind);

// Runs the routine of the kind; a kind without routine fails and writes
// nothing. An error that escapes the routine ends the test: one line
// "Error: test aborted: <what>". A cancelled test (ctx.cancellation, or the
// calling thread's own) ends with the lines "Test cancelled" and the
// routine's end line. Reports progress through ctx.on_progress.
Outcome run_check(Kind kind, TestContext& ctx);

}  // namespace st
