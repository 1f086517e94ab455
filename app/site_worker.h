#pragma once
// The worker that runs the site window's site runs (SiteRun, the engine of
// the command line's --site), one at a time, on the window's run thread.
// The run's own workers check the devices; as each device starts and
// finishes, and when the run has ended, the worker's signals carry that to
// the window, queued and in order. The run and its cancellation are shared
// with the window, which reads the run's progress while it goes on and
// stops it through the cancellation.
#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "engine/site_run.h"

namespace st::app {

struct SiteJob {
    std::shared_ptr<SiteRun> run;
    // What the run's options point to; shared so that it outlives the run
    // on either side.
    std::shared_ptr<Cancellation> cancellation;
};

class SiteWorker : public QObject {
    Q_OBJECT
public slots:
    void run(const st::app::SiteJob& job);

signals:
    // Names are unique within a site, so they say which device.
    void deviceStarted(const std::string& name);
    void deviceFinished(const st::DeviceResult& result);
    // Every device of the run, in file order; the ones that never started
    // are cancelled.
    void runEnded(const std::vector<st::DeviceResult>& results);
};

}  // namespace st::app

Q_DECLARE_METATYPE(st::app::SiteJob)
Q_DECLARE_METATYPE(st::DeviceResult)
Q_DECLARE_METATYPE(std::vector<st::DeviceResult>)
