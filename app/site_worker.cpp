#include "site_worker.h"

namespace st::app {

void SiteWorker::run(const SiteJob& job) {
    // The callbacks run on the run's own threads; the signals reach the
    // window queued, and all of them before runEnded, which is emitted
    // after those threads have ended.
    job.run->on_started = [this](const SiteDevice& device) { emit deviceStarted(device.name); };
    job.run->on_finished = [this](const DeviceResult& result) { emit deviceFinished(result); };
    const std::vector<DeviceResult> results = job.run->run();
    emit runEnded(results);
}

}  // namespace st::app
