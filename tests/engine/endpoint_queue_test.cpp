// A check whose port another check holds (another process, or another
// window of this one): it waits, says so while it waits, begins only once
// the port is free, and a stop ends the wait without a connection.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../precipitation/telegram4.h"
#include "engine/check_record.h"
#include "holding_device.h"

namespace st {
namespace {

using testing::HoldingDevice;
using testing::Telegram4;

// run_one on a thread of its own, telling when it reported its wait.
class QueuedCheck {
public:
    explicit QueuedCheck(const std::string& port) {
        request_.kind = Kind::PrecipitationMonitor;
        request_.ip_text = "127.0.0.1";
        request_.port_text = port;
        hooks_.cancellation = &cancel_;
        hooks_.on_progress = [this](const Progress& p) {
            const std::lock_guard guard(mutex_);
            if (p.phase == Phase::Queued) queued_ = true;
            changed_.notify_all();
        };
        thread_ = std::thread([this] { record_ = run_one(request_, hooks_); });
    }
    ~QueuedCheck() {
        cancel_.request();
        if (thread_.joinable()) thread_.join();
    }
    QueuedCheck(const QueuedCheck&) = delete;
    QueuedCheck& operator=(const QueuedCheck&) = delete;

    bool wait_queued(int timeout_ms = 5000) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return queued_; });
    }
    void cancel() { cancel_.request(); }
    const CheckRecord& finished() {
        thread_.join();
        return record_;
    }

private:
    CheckRequest request_;
    CheckHooks hooks_;
    Cancellation cancel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool queued_ = false;
    CheckRecord record_;
    std::thread thread_;  // last: starts once the members above exist
};

TEST(EndpointQueue, ACheckBeginsOnlyOnceThePortIsFreeOrEndsUnstartedWhenStopped) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped while it waits" : "the port comes free");
        HoldingDevice device(0, Telegram4{}.bytes());
        auto holder = std::make_unique<EndpointLock>("127.0.0.1:" + device.port_text());
        holder->acquire(nullptr);
        ASSERT_TRUE(holder->wait().obtained) << holder->wait().problem;

        // the same port written another way is the same device
        QueuedCheck check("$" + [&] {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(device.port()));
            return std::string(hex);
        }());
        ASSERT_TRUE(check.wait_queued());
        const auto let_go = std::chrono::system_clock::now();
        if (stop) {
            check.cancel();
        } else {
            holder.reset();
        }
        const CheckRecord& r = check.finished();

        EXPECT_TRUE(r.endpoint_wait.contended);
        EXPECT_EQ(r.endpoint_wait.obtained, !stop);
        EXPECT_EQ(r.endpoint_wait.endpoint, "127.0.0.1:" + device.port_text());
        EXPECT_EQ(r.endpoint_wait.holder_pid, static_cast<long>(::getpid()));
        // the check's times are its own, after the wait
        EXPECT_GE(r.start, let_go);
        if (stop) {
            EXPECT_EQ(r.verdict, Verdict::Cancelled);
            EXPECT_EQ(r.entries, std::vector<std::string>{"Test cancelled"});
            EXPECT_EQ(r.tries, 0);
            EXPECT_EQ(device.connections(), 0);
        } else {
            EXPECT_EQ(r.verdict, Verdict::Pass) << r.reason;
            EXPECT_EQ(device.connections(), 1);
        }
    }
}

}  // namespace
}  // namespace st
