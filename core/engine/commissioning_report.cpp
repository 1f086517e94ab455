#include "engine/commissioning_report.h"

namespace st {

// Placeholder until the report is written.
ReportCounts report_counts(const CommissioningReport& report) {
    ReportCounts c;
    for (const DeviceResult& d : report.devices) {
        if (d.record.verdict == Verdict::Pass)
            ++c.passed;
        else if (d.record.verdict == Verdict::Fail)
            ++c.failed;
        else
            ++c.cancelled;
    }
    return c;
}
Timeline timeline_of(const CommissioningReport&) { return {}; }
std::string commissioning_html(const CommissioningReport&) { return {}; }
QJsonObject to_json(const CommissioningReport&) { return {}; }
std::optional<CommissioningReport> report_from_json(const QJsonObject&, std::string& error) {
    error = "not yet";
    return std::nullopt;
}

}  // namespace st
