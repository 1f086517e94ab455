// sensortest-pdf: the commissioning report as PDF, for sensortest-cli,
// which needs no Qt Gui itself. Reads the report's JSON from a file or
// standard input and writes the PDF; it never shows anything.
//
//   sensortest-pdf PDF_FILE [JSON_FILE]
//
// Exit status: 0 written, 1 the PDF could not be written, 2 usage or a
// report that cannot be read.
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commissioning_pdf.h"
#include "common/visible_text.h"

// Under LeakSanitizer (the sanitizer builds run this program from the
// tests): fontconfig keeps its caches for the life of the process and never
// frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "sensortest-pdf: %s\n", st::visible_text(message, st::Tabs::Show).c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // a file-size limit (ulimit -f) fails the write, which is reported and
    // leaves no temporary file, instead of ending the program
    ::signal(SIGXFSZ, SIG_IGN);
    // drawn offscreen whatever display there is, or none
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    if (argc < 2 || argc > 3) return fail(2, "usage: sensortest-pdf PDF_FILE [JSON_FILE] (JSON on stdin without it)");
    const std::string pdf_path = argv[1];
    const bool from_stdin = argc == 2 || std::string(argv[2]) == "-";
    QFile input;
    const bool opened = from_stdin ? input.open(stdin, QIODevice::ReadOnly)
                                   : (input.setFileName(argv[2]), input.open(QIODevice::ReadOnly));
    if (!opened)
        return fail(2, std::string(from_stdin ? "standard input" : argv[2]) + ": " + input.errorString().toStdString());
    const QByteArray json = input.readAll();
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        return fail(2, "the report is not a JSON object: " + parse.errorString().toStdString());
    }
    std::string error;
    const auto report = st::report_from_json(document.object(), error);
    if (!report) return fail(2, "the report cannot be read: " + error);
    if (!st::write_commissioning_pdf(*report, pdf_path, error)) return fail(1, "cannot write " + error);
    return 0;
}
