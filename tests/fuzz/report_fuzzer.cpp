// The commissioning report's JSON reader and its HTML writer on arbitrary
// bytes. The bytes are read as JSON, as a report (what the PDF writer
// reads) and as one device's record; whatever reads back must keep these
// promises, or the target aborts:
//  - written to JSON and read again, it is the same (a second writing
//    gives the same JSON);
//  - its HTML is well-formed XML, valid UTF-8, and holds no raw control
//    or other hidden character (line breaks of the markup aside);
//  - with the bytes themselves as its notes (any bytes, as a command line
//    may give them), the HTML is the same as the HTML of the report after
//    a trip through JSON: what the PDF writer gets shows the same.
#include <QBuffer>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "common/visible_text.h"
#include "engine/check_record.h"
#include "engine/commissioning_report.h"

namespace {

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

std::string html_of(const st::CommissioningReport& report) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    std::string error;
    if (!st::write_commissioning_html(report, buffer, error)) broken("the HTML could not be written to memory");
    return bytes.toStdString();
}

void check_html(const std::string& html) {
    if (!st::is_utf8(html)) broken("the HTML is not UTF-8");
    std::string without_breaks = html;
    std::replace(without_breaks.begin(), without_breaks.end(), '\n', ' ');
    if (st::first_hidden_character(without_breaks).has_value()) broken("the HTML holds a hidden character");
    QXmlStreamReader reader(QByteArray::fromStdString(html));
    while (!reader.atEnd()) reader.readNext();
    if (reader.hasError()) broken("the HTML is not well-formed XML");
}

void report(const QJsonObject& object, std::string_view raw) {
    std::string error;
    const auto read = st::report_from_json(object, error);
    if (!read) return;
    check_html(html_of(*read));
    const QJsonObject json = st::to_json(*read);
    auto again = st::report_from_json(json, error);
    if (!again) broken("a report written to JSON does not read back");
    if (st::to_json(*again) != json) broken("a report written to JSON reads back otherwise");

    // (a record the tool wrote: one read from any JSON may hold what its
    // JSON form leaves out, such as a serial number of a check never started)
    again->notes = std::string(raw.substr(0, 300));
    again->technician = std::string(raw.substr(raw.size() / 2, 40));
    const std::string html = html_of(*again);
    check_html(html);
    const auto passed = st::report_from_json(st::to_json(*again), error);
    if (!passed) broken("a report with any notes does not read back");
    if (html_of(*passed) != html) broken("the report shows otherwise after a trip through JSON");
}

void record(const QJsonObject& object) {
    std::string error;
    const auto read = st::record_from_json(object, error);
    if (!read) return;
    const QJsonObject json = st::to_json(*read);
    const auto again = st::record_from_json(json, error);
    if (!again) broken("a record written to JSON does not read back");
    if (st::to_json(*again) != json) broken("a record written to JSON reads back otherwise");
    const std::string line = st::json_line(json);
    if (st::first_hidden_character(line.substr(0, line.size() - 1)).has_value()) {
        broken("a record's JSON line holds a hidden character");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
    if (!document.isObject()) return 0;
    report(document.object(), raw);
    record(document.object());
    return 0;
}
