/*
 * Runs one check per request and turns what its context, log and connections report into signals.
 * The constructor wires the callbacks once; each run then refills the same context and starts the
 * traffic counts afresh before calling run_check.
 */
#include "test_worker.h"

#include "common/text.h"

namespace st::app {

// The routines' log, turned into signals on the worker thread.
class TestWorker::SignalLog : public LogSink {
public:
    explicit SignalLog(TestWorker* worker) : worker_(worker) {}
    void clear() override { emit worker_->logCleared(); }
    void add(const std::string& entry) override {
        for (const auto& line : entry_lines(entry)) emit worker_->logLine(line);
    }

private:
    TestWorker* worker_;
};

TestWorker::TestWorker() : log_(std::make_unique<SignalLog>(this)), context_(*log_, transport_, IdTCPClient1, IdHTTP1) {
    const auto observe = [this](const TrafficEvent& event) {
        if (traffic_dropped_) return;
        // An event that would cross the byte cap is dropped whole, and so is everything after it,
        // even events small enough to fit.
        if (traffic_events_ >= kMaxTrafficEvents || traffic_bytes_ + event.data.size() > kMaxTrafficBytes) {
            traffic_dropped_ = true;
            emit trafficDropped();
            return;
        }
        ++traffic_events_;
        traffic_bytes_ += event.data.size();
        emit trafficSeen(event);
    };
    // the kinds on the link layer talk through the transport, the others
    // through the client
    transport_.set_traffic_observer(observe);
    IdTCPClient1.set_observer(observe);
    context_.on_progress = [this](const Progress& progress) { emit progressed(progress); };
}

// Defined here because destroying log_ needs the complete SignalLog, which the header only
// declares.
TestWorker::~TestWorker() = default;

void TestWorker::run(const RunRequest& request) {
    context_.ip_text = request.ip_text;
    context_.port_text = request.port_text;
    context_.extended = request.halvoran_mode;
    context_.cancellation = request.cancellation.get();
    traffic_bytes_ = 0;
    traffic_events_ = 0;
    traffic_dropped_ = false;
    const Verdict verdict = run_check(request.index, context_).verdict;
    // The context outlives the request, so it must not keep a raw pointer to the request's
    // cancellation.
    context_.cancellation = nullptr;
    emit finished(verdict);
}

}  // namespace st::app
