// sensortest-pdf: the commissioning report as PDF, for sensortest-cli,
// which needs no Qt Gui itself. Reads the report's JSON from a file or
// standard input and writes the PDF; it never shows anything.
//
//   sensortest-pdf [--] PDF_FILE [JSON_FILE]
//
// A name that begins with "-" (other than "-" for standard input) goes
// after "--"; Qt's own options are never read from the command line.
//
// Exit status: 0 written, 1 the PDF could not be written, 2 usage or a
// report that cannot be read.
#include <QByteArray>
#include <QGuiApplication>
#include <QJsonDocument>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "commissioning_pdf.h"
#include "common/plain_file.h"
#include "common/visible_text.h"
#include "system_process.h"

// Under LeakSanitizer (the sanitizer builds run this program from the
// tests): fontconfig keeps its caches for the life of the process and never
// frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr const char* kUsage = "usage: sensortest-pdf [--] PDF_FILE [JSON_FILE] (JSON on stdin without it)";

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "sensortest-pdf: %s\n", st::visible_text(message, st::Tabs::Show).c_str());
    return status;
}

// The file names of the command line, or the error that refuses it.
struct Arguments {
    std::vector<std::string> files;
    std::string error;
};

Arguments read_arguments(int argc, char** argv) {
    Arguments a;
    bool names_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!names_only && arg == "--") {
            names_only = true;
        } else if (!names_only && arg.size() > 1 && arg[0] == '-') {
            a.error = "unknown option " + arg + " (a file name that begins with - goes after --); " + kUsage;
            return a;
        } else {
            a.files.push_back(arg);
        }
    }
    if (a.files.empty() || a.files.size() > 2) a.error = kUsage;
    return a;
}

// The report's JSON, at most kMaxReportJsonBytes, from the file or from
// standard input ("-" or none); nullopt when refused, with `error` naming
// the input.
std::optional<std::string> read_report(const std::vector<std::string>& files, std::string& error) {
    const bool from_stdin = files.size() == 1 || files[1] == "-";
    const st::PlainFile input = from_stdin ? st::read_bounded(STDIN_FILENO, st::kMaxReportJsonBytes)
                                           : st::read_plain_file(files[1], st::kMaxReportJsonBytes);
    if (input.ok()) return input.content;
    error = (from_stdin ? std::string("standard input") : files[1]) + ": " + input.error;
    if (input.error_number != 0) error += " (" + std::string(std::strerror(input.error_number)) + ")";
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // a file-size limit (ulimit -f) fails the write, which is reported and
    // leaves no temporary file, instead of ending the program
    st::sys::ignore_file_size_limit();
    const Arguments arguments = read_arguments(argc, argv);
    if (!arguments.error.empty()) return fail(2, arguments.error);
    // drawn offscreen whatever display there is, or none; Qt gets no
    // argument of ours to take for an option of its own
    st::sys::set_environment("QT_QPA_PLATFORM", st::sys::offscreen_platform());
    int qt_argc = 1;
    char program_name[] = "sensortest-pdf";
    char* qt_argv[] = {program_name, nullptr};
    QGuiApplication app(qt_argc, qt_argv);
    std::string error;
    const auto json = read_report(arguments.files, error);
    if (!json) return fail(2, error);
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*json), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        return fail(2, "the report is not a JSON object: " + parse.errorString().toStdString());
    }
    const auto report = st::report_from_json(document.object(), error);
    if (!report) return fail(2, "the report cannot be read: " + error);
    if (!st::write_commissioning_pdf(*report, arguments.files[0], error)) return fail(1, "cannot write " + error);
    return 0;
}
