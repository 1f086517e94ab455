/*
 * Turns finished device results into the forms kept after a run: JSON lines, a JUnit XML document,
 * and a plain text report per device. The JSON and XML writers only build bytes in memory;
 * write_report_dir() alone touches the disk, putting each text_report() under a name from
 * report_file_names(). All of them read the same DeviceResult: the device gives the name, its
 * record the verdict, times and entries. No state is shared between calls, so they can be called
 * in any order.
 */
#include "engine/reports.h"

#include <QJsonObject>
#include <QXmlStreamWriter>
#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/visible_text.h"
#include "engine/report_files.h"
#include "version.h"

namespace st {

namespace {

// Counted in bytes, not characters: a name in two-byte letters is cut after 50 of them.
constexpr size_t kMaxFileNameBytes = 100;

// Only visible_text() is applied here, since QXmlStreamWriter escapes the markup characters
// itself; escaping here too would do it twice.
QString xml_text(std::string_view text) { return QString::fromStdString(visible_text(text)); }

// Three decimals keep every millisecond: 1234 ms gives "1.234", 5 ms gives "0.005".
// QString::number() writes a point whatever the user's locale.
QString seconds_text(std::chrono::milliseconds ms) {
    return QString::number(static_cast<double>(ms.count()) / 1000.0, 'f', 3);
}

std::string report_body(const CheckRecord& record) {
    std::string out;
    for (const auto& e : record.entries) {
        out += e;
        out += '\n';
    }
    return out;
}

// Where and when a test case was tested: the endpoint contacted (a serial
// port with its settings: a bench's devices have no address) and its start.
void write_properties(QXmlStreamWriter& xml, const CheckRecord& record) {
    std::vector<std::pair<const char*, std::string>> properties;
    // The three flags are tested independently, so a record with both `serial` and `contacted` set
    // gets two properties with the same endpoint text.
    if (record.serial) properties.emplace_back("serial_port", endpoint_text(record));
    if (record.contacted) properties.emplace_back("endpoint", endpoint_text(record));
    if (record.started) properties.emplace_back("start", iso8601_utc(record.start));
    // A record with none of the flags set gets no element at all rather than an empty one.
    if (properties.empty()) return;
    xml.writeStartElement("properties");
    for (const auto& [name, value] : properties) {
        xml.writeStartElement("property");
        xml.writeAttribute("name", name);
        xml.writeAttribute("value", xml_text(value));
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

}  // namespace

QByteArray json_lines(const std::vector<DeviceResult>& results) {
    QByteArray out;
    for (const auto& r : results) {
        QJsonObject o = to_json(r.record);
        // Added after to_json(), so this name replaces any "name" the record's object might
        // already hold.
        o["name"] = QString::fromStdString(r.device.name);
        out += QByteArray::fromStdString(json_line(o));
    }
    return out;
}

QByteArray junit_xml(const std::string& suite_name, const std::vector<DeviceResult>& results,
                     std::chrono::system_clock::time_point started, std::chrono::milliseconds wall_time) {
    // Counted in a pass of its own because the totals are attributes of the opening tags, which
    // the stream writer has already written when the test cases follow. A pass with warnings
    // enters neither count.
    size_t failures = 0, skipped = 0;
    for (const auto& r : results) {
        if (r.record.verdict == Verdict::Fail) ++failures;
        if (r.record.verdict == Verdict::Cancelled || r.record.verdict == Verdict::NotRun) ++skipped;
    }
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("testsuites");
    xml.writeAttribute("name", "sensortest");
    xml.writeAttribute("tests", QString::number(results.size()));
    xml.writeAttribute("failures", QString::number(failures));
    xml.writeAttribute("errors", "0");
    xml.writeAttribute("skipped", QString::number(skipped));
    xml.writeAttribute("time", seconds_text(wall_time));

    xml.writeStartElement("testsuite");
    xml.writeAttribute("name", xml_text(suite_name));
    xml.writeAttribute("tests", QString::number(results.size()));
    xml.writeAttribute("failures", QString::number(failures));
    xml.writeAttribute("errors", "0");
    xml.writeAttribute("skipped", QString::number(skipped));
    xml.writeAttribute("time", seconds_text(wall_time));
    // the schema's timestamp: UTC, without zone and fraction
    xml.writeAttribute("timestamp", QString::fromStdString(iso8601_utc(started).substr(0, 19)));
    xml.writeStartElement("properties");
    xml.writeStartElement("property");
    xml.writeAttribute("name", "version");
    xml.writeAttribute("value", kVersion);
    xml.writeEndElement();
    xml.writeEndElement();

    for (const auto& r : results) {
        xml.writeStartElement("testcase");
        xml.writeAttribute("name", xml_text(r.device.name));
        xml.writeAttribute("classname", xml_text(suite_name + "." + r.record.selector_entry));
        xml.writeAttribute("time", seconds_text(r.record.duration));
        // Has to come while the test case's element is open and before its other children, so that
        // the properties lead.
        write_properties(xml, r.record);
        if (r.record.verdict == Verdict::Fail) {
            xml.writeStartElement("failure");
            xml.writeAttribute("message", xml_text(r.record.reason));
            xml.writeAttribute("type", "fail");
            xml.writeEndElement();
        } else if (r.record.verdict == Verdict::Cancelled || r.record.verdict == Verdict::NotRun) {
            xml.writeStartElement("skipped");
            xml.writeAttribute("message",
                               r.record.verdict == Verdict::Cancelled ? "cancelled while running" : "not run");
            xml.writeEndElement();
        }
        // one entry per line; line breaks inside an entry are shown; a pass
        // with warnings (still a pass here) says so first
        std::string body;
        if (r.record.verdict == Verdict::PassWithWarnings) {
            body += "Passed with warnings:\n";
            for (const auto& w : r.record.warnings) body += visible_text(w) + "\n";
            body += "\n";
        }
        // The line break is added after visible_text(), which would otherwise show it as a
        // character instead of ending the line.
        for (const auto& e : r.record.entries) body += visible_text(e) + "\n";
        xml.writeTextElement("system-out", QString::fromStdString(body));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

std::string text_report(const DeviceResult& result) {
    const CheckRecord& r = result.record;
    std::string out;
    out += "Device: " + result.device.name + "\n";
    out += "Sensor: " + r.selector_entry + "\n";
    out += (r.serial ? "Serial port: " : "Address: ") + endpoint_text(r) + "\n";
    out += std::string("Edition: ") + edition_text(r.extended) + "\n";
    out += "Start: " + (r.started ? iso8601_utc(r.start) : std::string("not started")) + "\n";
    out += std::string("Verdict: ") + verdict_text(r.verdict) + " (" + std::to_string(r.duration.count()) + " ms)\n";
    out += "\n";
    out += report_body(r);
    return out;
}

// Different devices can get the same result: "a/b" and "a b" both become "a_b". A caller writing
// several files has to keep the names apart itself.
std::string report_file_name(std::string_view device_name) {
    std::string out;
    size_t i = 0;
    while (i < device_name.size()) {
        const unsigned char c = static_cast<unsigned char>(device_name[i]);
        if (c < 0x80) {
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '_' || c == '.';
            out.push_back(keep ? static_cast<char>(c) : '_');
            ++i;
        } else {
            // letters of other scripts stay; controls and direction marks
            // become "_", and so does each byte that is not UTF-8
            uint32_t cp = 0;
            const size_t len = utf8_sequence(device_name, i, cp);
            const std::string_view ch = device_name.substr(i, len);
            // A character that visible_text() leaves unchanged is one that can be seen, so it may
            // stay in the name.
            if (len > 0 && visible_text(ch) == ch) {
                // Stops before a character that would not fit whole: with 99 bytes written, a
                // two-byte letter ends the name at 99 instead of being split.
                if (out.size() + len > kMaxFileNameBytes) break;
                out += ch;
                i += len;
            } else {
                out.push_back('_');
                // An unwanted character becomes one "_" however many bytes it has; a length of 0
                // still moves on by one byte, or the loop would never end.
                i += len > 0 ? len : 1;
            }
        }
        if (out.size() >= kMaxFileNameBytes) break;
    }
    // no hidden file, no "." or ".."
    const size_t first = out.find_first_not_of('.');
    // Leading dots go last, after the replacements: "../x" is ".._x" by now and ends as "_x",
    // while "..." leaves nothing and becomes "device".
    out.erase(0, first == std::string::npos ? out.size() : first);
    if (out.empty()) out = "device";
    return out;
}

// Returns the error messages, empty when every file was written. Without the directory nothing is
// tried and its error is the only one; a file that fails does not keep the later ones from being
// written.
std::vector<std::string> write_report_dir(const std::string& dir, const std::vector<DeviceResult>& results) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return {dir + ": " + ec.message()};
    std::vector<SiteDevice> devices;
    devices.reserve(results.size());
    for (const auto& r : results) devices.push_back(r.device);
    // Names are asked for all devices at once and matched by index: names[i] belongs to
    // results[i], so `devices` must keep the order of `results`.
    const std::vector<std::string> names = report_file_names(devices);
    std::vector<std::string> errors;
    for (size_t i = 0; i < results.size(); ++i) {
        std::string error;
        const std::string path = (std::filesystem::path(dir) / names[i]).string();
        if (!replace_file(path, text_report(results[i]), error)) errors.push_back(error);
    }
    return errors;
}

}  // namespace st
