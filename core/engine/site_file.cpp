#include "engine/site_file.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "checks.h"
#include "common/plain_file.h"
#include "common/routine_frame.h"
#include "common/text.h"
#include "common/tools.h"
#include "common/visible_text.h"
#include "converter/converter_check.h"
#include "engine/check_record.h"

namespace st {

namespace {

enum Column { kName, kSensor, kIp, kPort, kEdition, kNotes, kColumnCount };
constexpr std::array<const char*, kColumnCount> kColumnNames = {"name", "sensor", "ip", "port", "edition", "notes"};
constexpr std::array<bool, kColumnCount> kRequired = {true, true, true, false, false, false};
constexpr const char* kColumnList = "name,sensor,ip,port,edition,notes";

// Blanks and tabs around a field (and around a quoted field's quotes) are
// dropped; one inside a field is kept, and a tab there is refused with the
// other control characters.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One CSV record on one line. Returns the error text, or nothing.
std::optional<std::string> split_fields(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    size_t i = 0;
    for (;;) {
        while (i < line.size() && is_blank(line[i])) ++i;
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field.push_back(line[i++]);
            }
            if (!closed) return "quoted field " + std::to_string(fields.size() + 1) + " has no closing quote";
            while (i < line.size() && is_blank(line[i])) ++i;
            if (i < line.size() && line[i] != ',') {
                return "text after the closing quote of field " + std::to_string(fields.size() + 1);
            }
        } else {
            const size_t comma = line.find(',', i);
            const size_t end = comma == std::string_view::npos ? line.size() : comma;
            field = std::string(without_blanks_around(line.substr(i, end - i)));
            i = end;
        }
        fields.push_back(std::move(field));
        if (i >= line.size()) return std::nullopt;
        ++i;  // the comma
    }
}

// A field quoted in an error line: at most kQuotedCharacters of it, so a
// field of megabytes makes a line of one screen.
constexpr size_t kQuotedCharacters = 80;

std::string cut_short(std::string_view s) {
    size_t at = 0;
    for (size_t n = 0; at < s.size(); ++n) {
        if (n == kQuotedCharacters) return std::string(s.substr(0, at)) + "\u2026";
        uint32_t cp = 0;
        at += std::max<size_t>(utf8_sequence(s, at, cp), 1);
    }
    return std::string(s);
}

std::string in_quotes(std::string_view s) { return "'" + cut_short(s) + "'"; }

size_t character_count(std::string_view s) {
    size_t n = 0;
    for (size_t at = 0; at < s.size(); ++n) {
        uint32_t cp = 0;
        at += std::max<size_t>(utf8_sequence(s, at, cp), 1);
    }
    return n;
}

class Parser {
public:
    Parser(SiteFile& file, bool default_extended) : file_(file), default_extended_(default_extended) {}

    void add_error(int line, std::string message) {
        ++error_count_;
        if (file_.errors.size() < kMaxSiteFileErrors) file_.errors.push_back({line, std::move(message)});
    }

    void finish() {
        if (error_count_ > file_.errors.size()) {
            file_.errors.push_back({0, "and " + std::to_string(error_count_ - file_.errors.size()) + " more errors"});
        }
    }

    // Returns false when the header is unusable (nothing further is read).
    bool header(int line_no, const std::vector<std::string>& fields) {
        columns_.fill(-1);
        bool ok = true;
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string name = fields[i];
            for (char& c : name) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            int column = -1;
            for (int k = 0; k < kColumnCount; ++k) {
                if (name == kColumnNames[k]) column = k;
            }
            if (column < 0) {
                add_error(line_no,
                          "unknown column " + in_quotes(fields[i]) + " in the header (columns: " + kColumnList + ")");
                ok = false;
            } else if (columns_[column] >= 0) {
                add_error(line_no, "column " + in_quotes(name) + " twice in the header");
                ok = false;
            } else {
                columns_[column] = static_cast<int>(i);
            }
        }
        for (int k = 0; k < kColumnCount; ++k) {
            if (kRequired[k] && columns_[k] < 0) {
                add_error(line_no, std::string("the header has no column '") + kColumnNames[k] +
                                       "' (expected: " + kColumnList + ")");
                ok = false;
            }
        }
        width_ = fields.size();
        return ok;
    }

    void device(int line_no, const std::vector<std::string>& fields) {
        if (fields.size() > width_) {
            add_error(line_no,
                      std::to_string(fields.size()) + " fields, but the header names " + std::to_string(width_));
            return;
        }
        const auto field = [&](Column c) -> std::string {
            const int at = columns_[c];
            return at >= 0 && static_cast<size_t>(at) < fields.size() ? fields[static_cast<size_t>(at)] : std::string();
        };
        SiteDevice d;
        d.line = line_no;
        d.name = field(kName);
        const std::string sensor = field(kSensor);
        d.ip = field(kIp);
        d.port = field(kPort);
        const std::string edition = field(kEdition);
        d.notes = field(kNotes);
        const size_t errors_before = error_count_;

        if (d.name.empty()) {
            add_error(line_no, "the name is empty");
        } else if (const auto hidden = first_hidden_character(d.name)) {
            // a name is read by people and becomes a file name: what cannot
            // be seen would make two names look alike
            add_error(line_no, "the name holds " + code_point_text(*hidden) + ", a control or invisible character");
        } else if (character_count(d.name) > kMaxNameCharacters) {
            add_error(line_no, "the name is longer than " + std::to_string(kMaxNameCharacters) + " characters");
        } else if (const auto seen = names_.find(d.name); seen != names_.end()) {
            add_error(line_no,
                      "the name " + in_quotes(d.name) + " is already used on line " + std::to_string(seen->second));
        } else {
            names_.emplace(d.name, line_no);
        }

        const std::optional<Kind> kind = parse_sensor_kind(sensor);
        if (kind) d.kind = *kind;
        if (!kind) add_error(line_no, sensor_kind_error(cut_short(sensor)));

        if (is_serial_endpoint(d.ip)) {
            serial_device(line_no, kind, d);
        } else if (d.ip.empty()) {
            add_error(line_no, "the ip is empty");
        } else if (!is_valid_ip(d.ip)) {
            add_error(line_no, "invalid IP address " + in_quotes(d.ip));
        }

        if (is_serial_endpoint(d.ip)) {
            // the line's settings are in the address
        } else if (d.port.empty()) {
            if (kind) d.port = default_port_for(*kind);
        } else if (!is_valid_port(d.port)) {
            add_error(line_no, "invalid port " + in_quotes(d.port));
        }

        if (edition.empty()) {
            d.extended = default_extended_;
        } else if (edition == "standard" || edition == "extended") {
            d.extended = edition == "extended";
        } else {
            add_error(line_no, "edition " + in_quotes(edition) + " is neither standard nor extended");
        }

        if (character_count(d.notes) > kMaxNotesCharacters) {
            add_error(line_no, "the notes are longer than " + std::to_string(kMaxNotesCharacters) + " characters");
        }

        if (error_count_ == errors_before) file_.devices.push_back(std::move(d));
    }

private:
    // A device on a serial port: "serial:/dev/ttyUSB0@9600-8N1" in the ip
    // column, the port column left empty.
    void serial_device(int line_no, std::optional<Kind> kind, const SiteDevice& d) {
        std::string error;
        if (!parse_serial_endpoint(d.ip, error)) add_error(line_no, error);
        if (!d.port.empty()) add_error(line_no, "a serial port takes no port, but the port is " + in_quotes(d.port));
        if (kind == Kind::ConverterTest) add_error(line_no, kConverterNotSerial);
    }

    SiteFile& file_;
    bool default_extended_;
    std::array<int, kColumnCount> columns_{};
    size_t width_ = 0;
    std::map<std::string, int> names_;
    size_t error_count_ = 0;
};

}  // namespace

SiteFile parse_site_file(std::string path, std::string_view content, bool default_extended) {
    SiteFile file;
    file.path = std::move(path);
    Parser parser(file, default_extended);
    if (content.size() > kMaxSiteFileBytes) {
        parser.add_error(0, "larger than " + std::to_string(kMaxSiteFileBytes / (1024 * 1024)) + " MiB");
        return file;
    }
    if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);

    bool have_header = false;
    int line_no = 0;
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < content.size()) {
        ++line_no;
        size_t end = content.find('\n', at);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (!is_utf8(line)) {
            parser.add_error(line_no, "not UTF-8 text");
            continue;
        }
        const std::string_view text = without_blanks_around(line);
        if (text.empty() || text.front() == '#') continue;
        if (const auto error = split_fields(line, fields)) {
            parser.add_error(line_no, *error);
            if (!have_header) break;
            continue;
        }
        // outside the fields there are only blanks, tabs, commas and quotes
        if (std::any_of(fields.begin(), fields.end(), [](const std::string& f) { return has_control_character(f); })) {
            parser.add_error(line_no, "control character in the line");
            continue;
        }
        if (!have_header) {
            have_header = true;
            if (!parser.header(line_no, fields)) break;
            continue;
        }
        parser.device(line_no, fields);
    }
    if (!have_header) {
        if (file.errors.empty()) parser.add_error(0, std::string("no header line (") + kColumnList + ")");
    } else if (file.devices.empty() && file.errors.empty()) {
        parser.add_error(0, "no devices");
    }
    parser.finish();
    if (!file.ok()) file.devices.clear();
    return file;
}

SiteFile read_site_file(const std::string& path, bool default_extended) {
    PlainFile read = read_plain_file(path, kMaxSiteFileBytes);
    if (!read.ok()) {
        SiteFile file;
        file.path = path;
        file.errors.push_back({0, read.error});
        return file;
    }
    return parse_site_file(path, read.content, default_extended);
}

namespace {

// Quoted where reading it back would otherwise change it: a comma or a
// quote inside, blanks around, empty in the first column (a blank line) or
// a '#' at the start of the line (a comment).
std::string csv_field(std::string_view text, bool first) {
    const bool quote = text.find_first_of(",\"") != std::string_view::npos ||
                       (!text.empty() && (is_blank(text.front()) || is_blank(text.back()))) ||
                       (first && (text.empty() || text.front() == '#'));
    if (!quote) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string site_file_text(const std::vector<SiteDevice>& devices) {
    std::string out = std::string(kColumnList) + "\n";
    for (const SiteDevice& d : devices) {
        out += csv_field(d.name, true) + "," + csv_field(routine_info(d.kind).selector_entry, false) + "," +
               csv_field(d.ip, false) + "," + csv_field(d.port, false) + "," + edition_text(d.extended) + "," +
               csv_field(d.notes, false) + "\n";
    }
    return out;
}

std::string error_text(const SiteFile& file, const SiteFileError& error) {
    if (error.line <= 0) return file.path + ": " + error.message;
    return file.path + ":" + std::to_string(error.line) + ": " + error.message;
}

}  // namespace st
