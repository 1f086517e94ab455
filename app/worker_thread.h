#pragma once
// The thread a window runs its worker on (the main window's checks, the
// site window's runs), started once with the window and ended before it
// goes.
//
// The thread tools do not see Qt's own waits (tests/tsan.supp), so the
// thread's start and end are also ordered by a mutex: the thread sets
// `started_` as it starts (the handshake that orders its event loop's
// wake-up descriptor before every later wake-up from the window's thread)
// and takes the mutex as it ends. Members, not locals: the thread may reach
// them at any time before it has ended, and this object outlives it.
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace st::app {

class WorkerThread {
public:
    WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // What the worker is moved to.
    QThread* thread() { return &thread_; }
    bool isRunning() const { return thread_.isRunning(); }
    // Starts the thread and waits (at most 5 s) until it runs.
    void start(const QString& name);
    // Ends the thread's event loop and waits for the thread to end, at most
    // `wait_ms` (forever when negative). Returns whether it has ended.
    bool quit_and_wait(int wait_ms);

private:
    QThread thread_;
    std::mutex mutex_;
    std::condition_variable started_cv_;
    bool started_ = false;
};

}  // namespace st::app
