#include <windows.h>

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <cstdlib>
#include <filesystem>

#include "engine/site_run.h"
#include "helper_process.h"
#include "site_command.h"

namespace st::cli {

namespace {

std::filesystem::path program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::filesystem::path(".");
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

// Windows has no per-process limit of open handles worth the name.
int jobs_the_descriptors_allow() { return kMaxJobs; }

std::optional<std::string> run_pdf_helper(const std::string& helper, const std::string& pdf_path,
                                          const QByteArray& json) {
    QProcess process;
    // a process group of its own: Ctrl+C at the console goes to the CLI,
    // and the run that gets it still writes its reports
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NEW_PROCESS_GROUP; });
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    // "--": a PDF named "-x" is a file name to the helper, never an option
    process.start(QString::fromStdString(helper), {QStringLiteral("--"), QString::fromStdString(pdf_path)});
    if (!process.waitForStarted(-1)) {
        return pdf_path + ": cannot start " + helper + ": " + process.errorString().toStdString();
    }
    // the helper reads all of its input before it writes anything
    process.write(json);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    const std::string said = process.readAllStandardError().left(64 * 1024).toStdString();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return std::nullopt;
    // its own last word "sensortest-pdf: cannot write PATH: why"; anything
    // else it printed is Qt's
    constexpr std::string_view kPrefix = "sensortest-pdf: cannot write ";
    const size_t at = said.rfind(kPrefix);
    if (at != std::string::npos) {
        const size_t end = said.find_first_of("\r\n", at);
        return said.substr(at + kPrefix.size(),
                           end == std::string::npos ? std::string::npos : end - at - kPrefix.size());
    }
    return pdf_path + ": the PDF writer " + helper +
           (process.exitStatus() == QProcess::NormalExit ? " ended with status " + std::to_string(process.exitCode())
                                                         : " crashed");
}

// Installed, the helper is in the programs' own folder; in the build tree
// it is built beside the CLI's folder.
std::string pdf_helper_path() {
    if (const char* named = std::getenv("SENSORTEST_PDF_HELPER"); named != nullptr && *named != '\0') return named;
    const std::filesystem::path dir = program_folder();
    const std::filesystem::path installed = dir / "sensortest-pdf.exe";
    if (can_run(installed.string())) return installed.string();
    const std::filesystem::path built = dir / ".." / "pdf" / "sensortest-pdf.exe";
    if (can_run(built.string())) return built.lexically_normal().string();
    return installed.string();
}

bool can_run(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace st::cli
