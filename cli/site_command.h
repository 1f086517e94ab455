#pragma once
// sensortest-cli --site FILE: every device of a site file, many at once,
// one line per device as it finishes, a total, and the reports.
#include <string>

#include "cli.h"
#include "passive.h"
#include "screen.h"

namespace st::cli {

struct SiteCommand {
    std::string path;
    int jobs = 0;  // 0: one per endpoint
    std::string json_path;
    std::string junit_path;
    std::string report_dir;
    bool extended = false;  // for devices whose edition is left empty
    bool traffic = false;   // into the JSON Lines and the commissioning report
    // The commissioning report (empty paths: not asked for).
    std::string html_path;
    std::string pdf_path;
    std::string prometheus_path;  // node_exporter's textfile collector
    std::string title;            // empty: the site file's name without extension
    std::string technician;
    std::string notes;
    std::string location;    // may be empty
    std::string work_order;  // may be empty
    Screen::Status status = Screen::Status::Off;
    PassiveOptions passive;  // the engines that get each result
};

int run_site(const SiteCommand& command, const Console& console, const Seams& seams);

// The program that writes the commissioning report as PDF (it needs Qt
// Gui, so it comes with the window's package): $SENSORTEST_PDF_HELPER when
// set, else next to this program's folder, installed
// (../libexec/sensortest/sensortest-pdf) or in the build tree
// (../pdf/sensortest-pdf).
std::string pdf_helper_path();

// The line printed when a device is done: name, sensor, address, verdict,
// duration and the failing line, separated by tabs, device text made
// visible (the exact entries are in the reports).
std::string device_line(const DeviceResult& result);

}  // namespace st::cli
