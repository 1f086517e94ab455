#pragma once
// The files of a site run on disk: each finished device's result is there
// before the next one is written, and files appear only where they were
// asked for.
//
// - Before anything runs, every output is checked (prepare_outputs): a
//   folder or file that cannot be written, an output that is the site file,
//   two outputs on one path, an output that a device's report would take.
//   Nothing is emptied then.
// - Two outputs are one file when the kernel resolves their paths to one
//   (links to folders and other names of a folder included).
// - The JSON Lines file is locked for the run (a classic fcntl() lock, so
//   that a second run on it can name this one's process: "in use by another
//   run, PID N") and emptied when the run starts. It is opened for
//   appending and gets each device's line in one write as soon as the
//   device is done, so lines of two writers never interleave; a line that
//   does not fit (a full disk, a file-size limit) is cut off again, so a
//   reader never sees half a line. When the run ends the file is replaced
//   by one in file order, locked before it takes the name.
// - The JUnit file, the Prometheus file and each device's report are
//   written to a new file in
//   the target folder and renamed into place, with the permissions of the
//   file they replace. A symbolic link, a folder or anything else that is
//   not a plain file in the way is an error naming it; a link's target is
//   never touched.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/site_run.h"

namespace st {

struct ReportPaths {
    std::string site;  // the site file (read, never written)
    std::string json;  // empty when not asked for, likewise below
    std::string junit;
    std::string report_dir;
    std::string html;  // the commissioning report
    std::string pdf;
    std::string prometheus;  // the textfile collector's file (prometheus.h)
};

// The report file of each device in file order: "<report_file_name>.txt",
// and for names that collide (also when only their case differs) "-2",
// "-3", ...
std::vector<std::string> report_file_names(const std::vector<SiteDevice>& devices);

// Checks every output before the run and creates the report folder when it
// is missing. Returns one "cannot write PATH: why" (or "cannot create")
// per problem; the paths are shown visibly (visible_text.h).
std::vector<std::string> prepare_outputs(const ReportPaths& paths, const std::vector<std::string>& report_files);

// Writes a new file next to `path` and renames it into place; a file it
// replaces keeps its permissions. Refuses a symbolic link or anything but a
// plain file at `path`. On failure nothing is left behind and `error` is
// "PATH: why".
bool replace_file(const std::string& path, std::string_view bytes, std::string& error);

class SiteReports {
public:
    // `suite` names the JUnit suite.
    SiteReports(ReportPaths paths, std::string suite, const std::vector<SiteDevice>& devices);
    ~SiteReports();
    SiteReports(const SiteReports&) = delete;
    SiteReports& operator=(const SiteReports&) = delete;

    // The run starts: the JSON Lines file is created or emptied.
    bool start(std::chrono::system_clock::time_point started);
    // A device's check starts (from any thread).
    void started(const SiteDevice& device);
    // A device is done: its JSON line and its report. From any thread.
    void finished(const DeviceResult& result);
    // The run has ended: JSON Lines in file order, JUnit, and the reports of
    // the devices that never ran.
    void finish(const std::vector<DeviceResult>& results, std::chrono::milliseconds wall_time);
    // The run is given up while checks still run (a second signal): JUnit
    // with what has finished, the rest cancelled. Later calls of finished()
    // write nothing.
    void abandon(std::chrono::milliseconds wall_time);

    // "PATH: why", one per file that could not be written.
    std::vector<std::string> errors() const;
    // In file order: what has finished, the rest cancelled (those running
    // marked as started).
    std::vector<DeviceResult> results() const;

private:
    std::optional<size_t> position_of(const SiteDevice& device) const;
    void add_error_locked(const std::string& error);
    void write_json_line_locked(std::string_view line);
    void write_report_locked(size_t position, const DeviceResult& result);
    void write_prometheus_locked(const std::vector<DeviceResult>& results, std::chrono::milliseconds wall_time);
    std::vector<DeviceResult> results_locked() const;

    ReportPaths paths_;
    std::string suite_;
    std::vector<SiteDevice> devices_;
    // a device is known by its line and name (unique in a site file)
    std::map<std::pair<int, std::string>, size_t> positions_;
    std::vector<std::string> report_names_;
    std::chrono::system_clock::time_point started_;

    mutable std::mutex mutex_;
    int json_fd_ = -1;
    bool json_plain_file_ = false;
    bool closed_ = false;  // finished or abandoned: nothing more is written
    std::vector<std::optional<DeviceResult>> finished_;
    std::vector<bool> running_;
    std::vector<bool> report_written_;
    std::vector<std::string> errors_;
};

// --- the results file beside a site file ---
//
// Every check the window finishes is on disk as it finishes, so that a
// crash or a killed window loses no result and reopening the site shows
// the last ones: "<site file>.results.jsonl", one JSON Lines record per
// check (the --json form, the device's name added), appended in one
// write() and synced. A reader skips a line it cannot read (one cut off by
// a full disk). After a run the file is rewritten with the last result of
// each device (replace_file: links refused, permissions kept).

// "<site>.results.jsonl"
std::string results_file_path(const std::string& site_path);
// Appends the result's line; false with `error` ("PATH: why") when it is
// not all on disk (then none of it is in the file).
bool append_result(const std::string& path, const DeviceResult& result, std::string& error);
// The file replaced by one line per result, in the order given.
bool write_results(const std::string& path, const std::vector<DeviceResult>& results, std::string& error);
// The results in a file, the last one of each device name, in the order of
// their lines; `error` set when the file cannot be read at all (a missing
// file is no error).
struct KeptResults {
    std::vector<DeviceResult> results;  // the device: its name; the rest from the record
    size_t unreadable_lines = 0;
    std::string error;
};
KeptResults read_results(const std::string& path);
// The most a results file may hold to be read.
inline constexpr size_t kMaxResultsFileBytes = 256 * 1024 * 1024;

// Whether `record` is of a check of `device` as it stands now: the same
// sensor kind, address, port (or serial port and settings) and edition.
bool tested_as(const CheckRecord& record, const SiteDevice& device);

}  // namespace st
