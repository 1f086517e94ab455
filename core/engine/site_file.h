#pragma once
// A site file: the devices of one site, one per line, for a site run.
//
//   # comment lines and blank lines are allowed
//   name,sensor,ip,port,edition,notes
//   Mast 1 light,light sensor,10.0.0.21,9000,standard,"north side, 80 m"
//   Mast 1 rain,1,10.0.0.21,9001
//
// CSV in UTF-8 with a header row naming the columns (any order): name,
// sensor and ip are required, port, edition and notes optional, as columns
// and as values. Notes are free text for the commissioning report. sensor is read as --sensor on the command line is
// (parse_sensor_kind: a selector index 0..6, leading zeros allowed, or the
// selector entry text); an empty port is the sensor kind's default; edition
// is "standard" or "extended" (empty: the run's default). Fields may be
// quoted ("a, b"; "" inside quotes is one quote); blanks and tabs around
// fields are dropped, while a tab inside a field is a control character and
// refused like the others. A field ends on its line: a line break inside
// quotes is one error, on the line where the quote opens. A spreadsheet
// takes a field starting with = + - @ (or a tab or CR) for a formula, so the
// writer puts a ' before such a field, and the reader takes a ' off again
// where one of those follows it (also after further 's). Names are unique,
// compared in Unicode's composed form (NFC: two names that look the same are
// one name), at most 200 characters, and hold no control and no invisible
// character (visible_text.h). Error lines quote at most 80 characters of a
// field. A file with any error runs nothing.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/routine_frame.h"

namespace st {

struct SiteDevice {
    int line = 0;  // 1-based line in the file
    std::string name;
    Kind kind = Kind::LightSensor;
    std::string ip;    // as written (a valid address)
    std::string port;  // as written, or the kind's default
    bool extended = false;
    std::string notes;  // free text for the commissioning report (may be empty)
    // The file's port column left the port empty: it is written empty
    // again while it is the kind's default, so that a converter's row says
    // what the file said.
    bool port_left_empty = false;
};

struct SiteFileError {
    int line = 0;  // 0: the file as a whole
    std::string message;
};

// What a site file holds besides its devices, kept so that writing the
// devices again changes nothing else.
struct SiteFileLayout {
    // A comment or blank line as written ('\r' of a CRLF end included),
    // above the device read from line `before` (INT_MAX: below the last).
    struct KeptLine {
        int before = 0;
        std::string text;
    };
    bool byte_order_mark = false;
    std::vector<std::string> above_header;
    // The header as written when it names the columns in the writer's
    // order; else empty (the writer's own is written).
    std::string header;
    std::vector<KeptLine> lines;  // in file order
    std::string line_end = "\n";  // the header's: "\n" or "\r\n"
    bool last_line_ended = true;
};

struct SiteFile {
    std::string path;  // as named on the command line, for messages
    std::vector<SiteDevice> devices;
    SiteFileLayout layout;
    std::vector<SiteFileError> errors;
    bool ok() const { return errors.empty(); }
};

// Files larger than this are refused (a site of thousands of devices is a
// few hundred kilobytes).
inline constexpr size_t kMaxSiteFileBytes = 16 * 1024 * 1024;
// Characters of a name at most.
inline constexpr size_t kMaxNameCharacters = 200;
// Characters of a device's notes at most.
inline constexpr size_t kMaxNotesCharacters = 1000;
// Errors reported at most; the rest are counted in one last message.
inline constexpr size_t kMaxSiteFileErrors = 20;

SiteFile parse_site_file(std::string path, std::string_view content, bool default_extended = false);
SiteFile read_site_file(const std::string& path, bool default_extended = false);

// "path:line: message", or "path: message" for the file as a whole.
std::string error_text(const SiteFile& file, const SiteFileError& error);

// The devices as a site file: the header "name,sensor,ip,port,edition,notes"
// and one line per device (the sensor as its selector entry text, fields
// quoted where needed). Reading it back gives the same devices.
std::string site_file_text(const std::vector<SiteDevice>& devices);
// The same with what `layout` kept of the file they were read from: each
// comment and blank line above the device it stood above (SiteDevice::line;
// those of a device gone above the next one still there), devices not
// from the file (line 0) where they are, after the lines below the last
// device when they come last. The devices of a file unchanged give the file
// again when it was written so (the writer's quoting and columns).
std::string site_file_text(const std::vector<SiteDevice>& devices, const SiteFileLayout& layout);

// Whether two names are one name: equal in Unicode's composed form (NFC).
bool same_name(std::string_view a, std::string_view b);

}  // namespace st
