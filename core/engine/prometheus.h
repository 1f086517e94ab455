#pragma once
// The results and readings of a site run in Prometheus' text exposition
// format, for node_exporter's textfile collector. Every series is a gauge
// with the labels site (the site file's name without extension) and, per
// device, device (its name), kind (the selector entry) and endpoint
// (address:port, or the serial port and its settings):
//
//   sensortest_site_last_run_timestamp_seconds  when the run started (Unix time)
//   sensortest_site_duration_seconds            the run's wall time
//   sensortest_check_state{state="ok|warning|critical|unknown"}
//                                               1 for the device's state, 0 for
//                                               the others: a pass, a pass with
//                                               warnings, a failure, a check
//                                               cancelled or never run
//   sensortest_check_duration_seconds           start to end of the check
//   sensortest_check_last_run_timestamp_seconds its end (Unix time)
//   sensortest_check_tries                      connection attempts
//   sensortest_<reading>_<unit>                 each finite reading in base
//                                               units (reading_metric())
//
// A device that never ran has its state alone. No sample carries a
// timestamp: the textfile collector refuses them.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "engine/site_run.h"

namespace st {

// How a reading appears as a metric: its family's name, and the value in
// the family's unit. A unit it knows becomes a base unit in the name
// ("°C" _celsius, "hPa" _pascals, "klux" _lux, "ms" _seconds, "%"
// _ratio, "m/s" _meters_per_second, ...); a reading without unit has no
// suffix; any other unit is kept in the label `unit` (unit_label).
struct ReadingMetric {
    std::string family;  // "sensortest_air_pressure_abs_pascals"
    double value = 0;
    std::string unit_label;  // empty where the name says the unit
};
ReadingMetric reading_metric(const Reading& reading);

// `site` names the run; `started` and `wall_time` are the run's.
std::string prometheus_text(std::string_view site, const std::vector<DeviceResult>& results,
                            std::chrono::system_clock::time_point started, std::chrono::milliseconds wall_time);

// A label value as the format escapes it (backslash, double quote and line
// feed), as valid UTF-8.
std::string prometheus_label_value(std::string_view text);

}  // namespace st
