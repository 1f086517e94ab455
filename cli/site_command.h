#pragma once
// sensortest-cli --site FILE: every device of a site file, many at once,
// one line per device as it finishes, a total, and the reports.
#include <string>

#include "cli.h"
#include "screen.h"

namespace st::cli {

struct SiteCommand {
    std::string path;
    int jobs = 0;  // 0: one per endpoint
    std::string json_path;
    std::string junit_path;
    std::string report_dir;
    bool extended = false;  // for devices whose edition is left empty
    bool traffic = false;   // into the JSON Lines
    Screen::Status status = Screen::Status::Off;
};

int run_site(const SiteCommand& command, const Console& console, const Seams& seams);

// The line printed when a device is done: name, sensor, address, verdict,
// duration and the failing line, separated by tabs, device text made
// visible (the exact entries are in the reports).
std::string device_line(const DeviceResult& result);

}  // namespace st::cli
