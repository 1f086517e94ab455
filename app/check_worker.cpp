/*
 * Turns one job into signals: without a routine it emits a failed record at once, otherwise
 * run_one drives hooks that re-emit what they receive, and finished comes last either way.
 */
#include "check_worker.h"

namespace st::app {

void CheckWorker::run(const CheckJob& job) {
    // All of it lives in this frame, which outlives run_one and with it
    // every call of the hooks.
    size_t forwarded_bytes = 0;
    int forwarded_events = 0;
    bool dropped = false;
    if (!job.has_routine) {
        CheckRecord record = unstarted_record(job.request);
        // The window fills in Kind::LightSensor when nothing matches, so a name derived from that
        // kind would mislead; check_name shows an empty one as "check".
        record.selector_entry.clear();
        record.verdict = Verdict::Fail;
        record.reason = record.failure_line = "no such sensor kind";
        emit finished(record);
        return;
    }

    CheckHooks hooks;
    hooks.cancellation = job.cancellation.get();
    hooks.on_clear = [this] { emit logCleared(); };
    hooks.on_entry = [this](const std::string& entry) { emit entryLogged(entry); };
    hooks.on_progress = [this](const Progress& progress) { emit progressed(progress); };
    hooks.on_traffic = [&](const TrafficEvent& event) {
        if (dropped) return;
        // Tested before adding: after 1,048,000 bytes, an event of 576 still fits, one of 577 does
        // not.
        if (forwarded_events >= kMaxForwardedTrafficEvents ||
            forwarded_bytes + event.data.size() > kMaxForwardedTrafficBytes) {
            // Stays set until the check ends, so smaller later events cannot slip in after a gap.
            dropped = true;
            emit trafficDropped();
            return;
        }
        ++forwarded_events;
        forwarded_bytes += event.data.size();
        emit trafficSeen(event);
    };
    CheckRecord record = run_one(job.request, hooks);
    emit finished(record);
}

}  // namespace st::app
