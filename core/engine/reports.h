#pragma once
// The reports of a site run: JSON Lines (one record per device), JUnit XML
// for CI servers, and a directory with one text report per device.
#include <QByteArray>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "engine/site_run.h"

namespace st {

// One JSON object per line, in file order: the record's JSON form
// (check_record.h) with the device's "name" added.
QByteArray json_lines(const std::vector<DeviceResult>& results);

// One <testsuite> named `suite_name` with one <testcase> per device
// (classname "<suite_name>.<sensor>"): a failed check has a <failure> whose
// message is its failing line, a cancelled one <skipped>; every testcase
// carries its report in <system-out>. Device text is made visible
// (visible_text.h), since XML cannot carry control characters.
QByteArray junit_xml(const std::string& suite_name, const std::vector<DeviceResult>& results,
                     std::chrono::system_clock::time_point started, std::chrono::milliseconds wall_time);

// The text report of one device: a few heading lines, an empty line, then
// the entries exactly as logged, each ended by "\n".
std::string text_report(const DeviceResult& result);

// A file name for a device name: letters, digits, "-", "_" and "." stay,
// other characters become "_"; no leading dot, no path separator, at most
// 100 bytes; never empty. Without extension.
std::string report_file_name(std::string_view device_name);

// Writes each device's report into `dir` (created when missing) under its
// name from report_file_names() (report_files.h), each renamed into place.
// Returns one message per file that could not be written.
std::vector<std::string> write_report_dir(const std::string& dir, const std::vector<DeviceResult>& results);

}  // namespace st
