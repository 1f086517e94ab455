#include "worker_thread.h"

#include <QDeadlineTimer>
#include <chrono>

namespace st::app {

WorkerThread::WorkerThread() {
    QObject::connect(
        &thread_, &QThread::started, &thread_,
        [this] {
            const std::lock_guard lock(mutex_);
            started_ = true;
            started_cv_.notify_all();
        },
        Qt::DirectConnection);
    QObject::connect(
        &thread_, &QThread::finished, &thread_, [this] { const std::lock_guard lock(mutex_); }, Qt::DirectConnection);
}

void WorkerThread::start(const QString& name) {
    thread_.setObjectName(name);
    thread_.start();
    std::unique_lock lock(mutex_);
    started_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return started_; });
}

bool WorkerThread::quit_and_wait(int wait_ms) {
    {
        // The thread closes its wake-up descriptor as it ends; the mutex
        // (taken again by the thread when it finishes) orders this wake-up
        // before that for the thread tools.
        const std::lock_guard lock(mutex_);
        thread_.quit();
    }
    const bool ended = thread_.wait(wait_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(wait_ms));
    // and the thread's last steps before everything it used goes
    if (ended) const std::lock_guard lock(mutex_);
    return ended;
}

}  // namespace st::app
