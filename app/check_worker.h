#pragma once
// The worker that runs the window's checks through the engine (run_one), one
// at a time, on the window's worker thread. Each check gets its own clients
// and context inside run_one; what it reports while it runs (entries,
// progress, wire traffic) leaves the worker as signals, which reach the
// window queued and in the order emitted, and its record follows them the
// same way. The worker never touches a control and holds nothing between
// checks.
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/cancel.h"
#include "common/progress.h"
#include "common/transport.h"
#include "engine/check_record.h"

namespace st::app {

// One check as the window asks for it: the inputs as they were when "start"
// was pressed.
struct CheckJob {
    // The port as typed: the window reports an empty port entry as a port
    // error rather than filling in the sensor kind's default.
    CheckRequest request;
    // False when the selector's text was typed by hand and matches no
    // entry: there is no routine, the check fails at once and writes
    // nothing.
    bool has_routine = true;
    // Requested by the window to stop the check; shared so that it outlives
    // the check on either side.
    std::shared_ptr<Cancellation> cancellation;
};

class CheckWorker : public QObject {
    Q_OBJECT
public:
    // Wire traffic forwarded to the traffic view per check at most; a device
    // that floods the connection would otherwise fill the window's queue and
    // memory. The record keeps the engine's own amount (kMaxTrafficBytes).
    static constexpr size_t kMaxForwardedTrafficBytes = 1024 * 1024;
    static constexpr int kMaxForwardedTrafficEvents = 20000;

public slots:
    void run(const st::app::CheckJob& job);

signals:
    // The check cleared its report.
    void logCleared();
    // One entry (UTF-8) exactly as logged. Plain strings rather than
    // QString: a queued copy shares no reference count with the worker's,
    // so nothing of it is released on both threads.
    void entryLogged(const std::string& entry);
    void progressed(const st::Progress& progress);
    void trafficSeen(const st::TrafficEvent& event);
    // Emitted once per check when traffic beyond the forwarding caps was
    // not forwarded.
    void trafficDropped();
    // The check's record.
    void finished(const st::CheckRecord& record);
};

}  // namespace st::app

Q_DECLARE_METATYPE(st::app::CheckJob)
Q_DECLARE_METATYPE(st::CheckRecord)
Q_DECLARE_METATYPE(st::Progress)
Q_DECLARE_METATYPE(st::TrafficEvent)
Q_DECLARE_METATYPE(std::string)
