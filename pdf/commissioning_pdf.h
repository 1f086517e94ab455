#pragma once
// The commissioning report as PDF (A4, vector timeline, text that can be
// searched and copied), drawn with Qt's PDF writer in DejaVu's fonts,
// embedded: the report flows in blocks (a table row, a device's section, a
// timeline row) that are never cut across pages. Needs a QGuiApplication
// (the window's, or the sensortest-pdf helper's).
#include <string>

#include "engine/commissioning_report.h"

namespace st {

// Writes the report to `path` (a new file renamed into place); on failure
// nothing is left behind and `error` says why.
bool write_commissioning_pdf(const CommissioningReport& report, const std::string& path, std::string& error);

}  // namespace st
