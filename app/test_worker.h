#pragma once
// The worker that runs one test at a time on the window's worker thread. It
// owns the test context and the clients the routines use; everything it
// reports (log lines, progress, wire traffic, the verdict) leaves it as
// signals, which reach the window queued and in the order emitted, so the
// worker never touches a control.
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "checks.h"
#include "common/cancel.h"
#include "common/http_client.h"
#include "common/progress.h"
#include "common/routine_context.h"
#include "common/tcp_client.h"
#include "common/tcp_transport.h"

namespace st::app {

// What a test starts from: the inputs as they were when "start" was pressed.
struct RunRequest {
    int index = -1;  // selector index; one without routine fails at once
    std::string ip_text;
    std::string port_text;
    bool halvoran_mode = false;
    // Requested by the window to stop the test; shared so that it outlives
    // the run on either side.
    std::shared_ptr<Cancellation> cancellation;
};

class TestWorker : public QObject {
    Q_OBJECT
public:
    // Wire traffic forwarded per test at most; a device that floods the
    // connection would otherwise fill the window's queue and memory.
    static constexpr size_t kMaxTrafficBytes = 1024 * 1024;
    static constexpr int kMaxTrafficEvents = 20000;

    TestWorker();
    ~TestWorker() override;

    // The last Modbus TCP transaction identifier; read only while no test runs.
    uint16_t last_transaction_id() const { return context_.last_transaction_id; }

public slots:
    void run(const st::app::RunRequest& request);

signals:
    void logCleared();
    // UTF-8. Plain strings rather than QString: a queued copy shares no
    // reference count with the worker's, so nothing of it is released on
    // both threads.
    void logLine(const std::string& line);
    void progressed(const st::Progress& progress);
    void trafficSeen(const st::TrafficEvent& event);
    // Emitted once per test when traffic beyond the caps was not forwarded.
    void trafficDropped();
    void finished(st::Verdict verdict);

private:
    class SignalLog;
    std::unique_ptr<SignalLog> log_;
    TcpTransport transport_;
    TcpClient IdTCPClient1;
    HttpClient IdHTTP1;
    TestContext context_;
    size_t traffic_bytes_ = 0;
    int traffic_events_ = 0;
    bool traffic_dropped_ = false;
};

}  // namespace st::app

Q_DECLARE_METATYPE(st::app::RunRequest)
Q_DECLARE_METATYPE(st::Progress)
Q_DECLARE_METATYPE(st::TrafficEvent)
Q_DECLARE_METATYPE(st::Verdict)
Q_DECLARE_METATYPE(std::string)
