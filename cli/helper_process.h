#pragma once
// What a site run needs of the system: how many checks may run at once,
// and the PDF helper as a child process. One file per system
// (helper_process_posix.cpp, helper_process_win.cpp).
#include <QByteArray>
#include <optional>
#include <string>

namespace st::cli {

// The workers the system's limit of open files allows.
int jobs_the_descriptors_allow();

// Runs the PDF helper with the report's JSON on its standard input. Returns
// "PATH: why" when no PDF was written.
std::optional<std::string> run_pdf_helper(const std::string& helper, const std::string& pdf_path,
                                          const QByteArray& json);

// Whether `path` names a program this process may start.
bool can_run(const std::string& path);

}  // namespace st::cli
