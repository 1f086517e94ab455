#include "engine/site_file.h"

#include <QString>
#include <algorithm>
#include <array>
#include <climits>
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

// One CSV record on one line. Returns the error text, or nothing;
// `open_quote` tells whether the error is a quote the line does not close.
std::optional<std::string> split_fields(std::string_view line, std::vector<std::string>& fields, bool& open_quote) {
    fields.clear();
    open_quote = false;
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
            if (!closed) {
                open_quote = true;
                return "quoted field " + std::to_string(fields.size() + 1) + " has no closing quote";
            }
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

// What a spreadsheet takes for the start of a formula.
bool starts_formula(std::string_view s) {
    return !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos;
}

// Whether the writer puts a ' before the field: it starts a formula, or
// starts so after 's of its own (which the reader would take one off).
bool needs_guard(std::string_view s) {
    const size_t at = s.find_first_not_of('\'');
    return at != std::string_view::npos && starts_formula(s.substr(at));
}

// The field as written before the writer's ' was put before it.
std::string unguarded(std::string s) {
    if (s.size() >= 2 && s.front() == '\'' && needs_guard(std::string_view(s).substr(1))) s.erase(0, 1);
    return s;
}

std::string name_key(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
        .normalized(QString::NormalizationForm_C)
        .toStdString();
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

    // Whether the header names every column in the writer's order.
    bool in_writers_order() const {
        if (width_ != kColumnCount) return false;
        for (int k = 0; k < kColumnCount; ++k) {
            if (columns_[k] != k) return false;
        }
        return true;
    }

    void device(int line_no, const std::vector<std::string>& fields) {
        if (fields.size() > width_) {
            add_error(line_no,
                      std::to_string(fields.size()) + " fields, but the header names " + std::to_string(width_));
            return;
        }
        const auto field = [&](Column c) -> std::string {
            const int at = columns_[c];
            return at >= 0 && static_cast<size_t>(at) < fields.size() ? unguarded(fields[static_cast<size_t>(at)])
                                                                      : std::string();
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
        } else if (const auto seen = names_.find(name_key(d.name)); seen != names_.end()) {
            add_error(line_no,
                      "the name " + in_quotes(d.name) + " is already used on line " + std::to_string(seen->second));
        } else {
            names_.emplace(name_key(d.name), line_no);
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
            d.port_left_empty = columns_[kPort] >= 0;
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

namespace {

// Where the quote a line leaves open closes: the end of that line (the
// offset of its '\n' or the content's end) and its number; nothing when no
// later line closes it. A quote closes where a comma, the line's end or
// blanks before either follow it.
std::optional<std::pair<size_t, int>> quote_closing(std::string_view content, size_t at, int line_no) {
    for (; at < content.size(); ++at) {
        if (content[at] == '\n') {
            ++line_no;
            continue;
        }
        if (content[at] != '"') continue;
        if (at + 1 < content.size() && content[at + 1] == '"') {
            ++at;
            continue;
        }
        const size_t after = content.find_first_not_of(" \t\r", at + 1);
        if (after == std::string_view::npos || content[after] == ',' || content[after] == '\n') {
            const size_t end = content.find('\n', at);
            return std::pair(end == std::string_view::npos ? content.size() : end, line_no);
        }
    }
    return std::nullopt;
}

// The lines of a site file, one after the other, with what is no device
// kept in the layout.
class LineReader {
public:
    LineReader(SiteFile& file, Parser& parser, std::string_view content)
        : file_(file), parser_(parser), content_(content) {}

    void read() {
        SiteFileLayout& layout = file_.layout;
        layout.byte_order_mark = content_.substr(0, 3) == "\xEF\xBB\xBF";
        if (layout.byte_order_mark) at_ = 3;
        layout.last_line_ended = content_.empty() || content_.back() == '\n';
        while (at_ < content_.size() && !stopped_) next_line();
        for (auto& kept : pending_) layout.lines.push_back({INT_MAX, std::move(kept)});
    }
    bool have_header() const { return have_header_; }

private:
    void next_line() {
        ++line_no_;
        size_t end = content_.find('\n', at_);
        if (end == std::string_view::npos) end = content_.size();
        const std::string_view raw = content_.substr(at_, end - at_);
        at_ = end + 1;
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (!is_utf8(line)) {
            parser_.add_error(line_no_, "not UTF-8 text");
            return;
        }
        const std::string_view text = without_blanks_around(line);
        if (text.empty() || text.front() == '#') {
            (have_header_ ? pending_ : file_.layout.above_header).emplace_back(raw);
            return;
        }
        bool open_quote = false;
        if (const auto error = split_fields(line, fields_, open_quote)) {
            quote_error(*error, open_quote);
            return;
        }
        // outside the fields there are only blanks, tabs, commas and quotes
        if (std::any_of(fields_.begin(), fields_.end(),
                        [](const std::string& f) { return has_control_character(f); })) {
            parser_.add_error(line_no_, "control character in the line");
            return;
        }
        if (!have_header_) {
            header(line, raw);
            return;
        }
        for (auto& kept : pending_) file_.layout.lines.push_back({line_no_, std::move(kept)});
        pending_.clear();
        parser_.device(line_no_, fields_);
    }

    void header(std::string_view line, std::string_view raw) {
        have_header_ = true;
        if (!parser_.header(line_no_, fields_)) stopped_ = true;
        if (parser_.in_writers_order()) file_.layout.header = std::string(line);
        if (!raw.empty() && raw.back() == '\r') file_.layout.line_end = "\r\n";
    }

    // A quote the line leaves open that a later line closes is a line
    // break inside a field: one error, and the lines up to the closing
    // quote are part of the same fault.
    void quote_error(const std::string& error, bool open_quote) {
        const auto closing = open_quote ? quote_closing(content_, at_, line_no_ + 1) : std::nullopt;
        if (!closing) {
            parser_.add_error(line_no_, error);
        } else {
            const std::string field = error.substr(0, error.find(" has no"));
            parser_.add_error(line_no_, "a line break inside " + field + " (its quote closes on line " +
                                            std::to_string(closing->second) + "): a device is one line");
            at_ = closing->first + 1;
            line_no_ = closing->second;
        }
        if (!have_header_) stopped_ = true;
    }

    SiteFile& file_;
    Parser& parser_;
    std::string_view content_;
    size_t at_ = 0;
    int line_no_ = 0;
    bool have_header_ = false;
    bool stopped_ = false;
    std::vector<std::string> fields_;
    // comment and blank lines whose device is still to come
    std::vector<std::string> pending_;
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
    LineReader reader(file, parser, content);
    reader.read();
    if (!reader.have_header()) {
        if (file.errors.empty()) parser.add_error(0, std::string("no header line (") + kColumnList + ")");
    } else if (file.devices.empty() && file.errors.empty()) {
        parser.add_error(0, "no devices");
    }
    parser.finish();
    if (!file.ok()) {
        file.devices.clear();
        file.layout = {};
    }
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
// a '#' at the start of the line (a comment). A ' before what a spreadsheet
// would take for a formula.
std::string csv_field(std::string_view field, bool first) {
    const std::string text = needs_guard(field) ? "'" + std::string(field) : std::string(field);
    const bool quote = text.find_first_of(",\"") != std::string::npos ||
                       (!text.empty() && (is_blank(text.front()) || is_blank(text.back()))) ||
                       (first && (text.empty() || text.front() == '#'));
    if (!quote) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string device_line(const SiteDevice& d) {
    const bool left_empty = d.port_left_empty && d.port == default_port_for(d.kind);
    return csv_field(d.name, true) + "," + csv_field(routine_info(d.kind).selector_entry, false) + "," +
           csv_field(d.ip, false) + "," + csv_field(left_empty ? std::string() : d.port, false) + "," +
           edition_text(d.extended) + "," + csv_field(d.notes, false);
}

}  // namespace

std::string site_file_text(const std::vector<SiteDevice>& devices) { return site_file_text(devices, {}); }

std::string site_file_text(const std::vector<SiteDevice>& devices, const SiteFileLayout& layout) {
    std::string out = layout.byte_order_mark ? "\xEF\xBB\xBF" : "";
    for (const auto& line : layout.above_header) out += line + "\n";
    out += (layout.header.empty() ? std::string(kColumnList) : layout.header) + layout.line_end;
    size_t kept = 0;
    // the kept lines above the device of line `line`, and those of the
    // devices before it that are gone
    const auto lines_above = [&](int line) {
        for (; kept < layout.lines.size() && layout.lines[kept].before <= line; ++kept) {
            out += layout.lines[kept].text + "\n";
        }
    };
    size_t last_from_file = 0;  // one past the last device read from the file
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].line > 0) last_from_file = i + 1;
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].line > 0) {
            lines_above(devices[i].line);
        } else if (i >= last_from_file) {
            lines_above(INT_MAX);
        }
        out += device_line(devices[i]) + layout.line_end;
    }
    lines_above(INT_MAX);
    if (!layout.last_line_ended && out.back() == '\n') {
        out.pop_back();
        if (layout.line_end == "\r\n" && out.back() == '\r') out.pop_back();
    }
    return out;
}

bool same_name(std::string_view a, std::string_view b) { return a == b || name_key(a) == name_key(b); }

std::string error_text(const SiteFile& file, const SiteFileError& error) {
    if (error.line <= 0) return file.path + ": " + error.message;
    return file.path + ":" + std::to_string(error.line) + ": " + error.message;
}

}  // namespace st
