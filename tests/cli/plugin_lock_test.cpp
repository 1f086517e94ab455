// Plugin runs of one converter port from many processes at once, as a
// monitoring engine starts them: one connection at a time, counted at the
// device; the wait is the plugin's, never the device's fault.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "../precipitation/telegram4.h"
#include "child_process.h"
#include "common/endpoint_lock.h"
#include "engine/holding_device.h"
#include "test_support.h"

namespace st {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ChildProcess;

// Wakes the test whenever another process opens or reads a lock file
// (inotify), to look again at what it waits for.
class LockFileWatch {
public:
    explicit LockFileWatch(const std::string& path) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~LockFileWatch() { ::close(fd_); }
    LockFileWatch(const LockFileWatch&) = delete;
    LockFileWatch& operator=(const LockFileWatch&) = delete;

    // Until `done` holds, at most timeout_ms. The events are taken before
    // each look, so none after it goes unseen (the system merges events
    // only while they are unread).
    bool wait_until(const std::function<bool(const LockFileWatch&)>& done, int timeout_ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            alignas(inotify_event) char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if ((event->mask & IN_ACCESS) != 0) ++reads_;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (done(*this)) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
    }
    // Reads of the file by others (merged ones count once).
    int reads() const { return reads_; }

private:
    int fd_;
    int reads_ = 0;
};

// Whether process `pid` has the file open.
bool has_open(pid_t pid, const std::filesystem::path& file) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error) == file) return true;
    }
    return false;
}

// Until process `pid` sleeps in poll() (what its wait for the port does),
// at most timeout_ms; the system shows where a process sleeps in
// /proc/PID/wchan.
bool sleeps_in_poll(pid_t pid, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
        std::string where;
        wchan >> where;
        if (where.find("poll") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class PluginLock : public ::testing::Test {
protected:
    // A precipitation monitor that answers after kHoldMs, counting the
    // connections open at once.
    static constexpr int kHoldMs = 100;
    testing::SharedCount open_;
    testing::HoldingDevice device_{kHoldMs, testing::Telegram4{}.bytes(), &open_};
    const std::string endpoint_ = "127.0.0.1:" + device_.port_text();
    const std::filesystem::path lock_file_ =
        std::filesystem::canonical(lock_directory()) / ("127.0.0.1-" + device_.port_text() + ".lock");

    std::unique_ptr<ChildProcess> plugin(const std::vector<std::string>& more) {
        std::vector<std::string> args = {"--plugin", "--sensor", "1", "-H", "127.0.0.1", "-p", device_.port_text()};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<ChildProcess>(SENSORTEST_CLI_BINARY, args);
    }
    // The port held by this test process, as another check would hold it.
    std::unique_ptr<EndpointLock> hold_port() {
        auto lock = std::make_unique<EndpointLock>(endpoint_);
        lock->acquire(nullptr);
        EXPECT_TRUE(lock->wait().obtained) << lock->wait().problem;
        return lock;
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        lines.push_back(text.substr(from, end - from));
    }
    return lines;
}

// Ten runs meet at a port this test holds first, and then for longer than
// their warning threshold: each still ends OK within its time-out, its own
// time below the threshold, the device never sees two connections, and
// every wait names a process that really held the port.
TEST_F(PluginLock, TenRunsAtOnceTakeTurnsAndTheWaitIsNotTheDevicesTime) {
    constexpr int kRuns = 10;
    constexpr int kTimeoutS = 60;
    constexpr int kHeldMs = 1600;  // past the warning threshold below
    auto held = hold_port();
    LockFileWatch watch(lock_file_);
    std::vector<std::unique_ptr<ChildProcess>> runs;
    std::set<long> holders = {static_cast<long>(::getpid())};
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(plugin({"-t", std::to_string(kTimeoutS), "-w", "1.5"}));
        holders.insert(runs.back()->pid());
    }
    // every run has come to the port; then it stays held a while longer
    const auto all_came = [&](const LockFileWatch&) {
        return std::all_of(runs.begin(), runs.end(), [&](const auto& run) { return has_open(run->pid(), lock_file_); });
    };
    ASSERT_TRUE(watch.wait_until(all_came, kTimeoutS * 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeldMs));
    held.reset();

    const std::regex status(
        R"(^SENSORTEST OK - precipitation monitor 127\.0\.0\.1:[0-9]+ .* \| time=([0-9.]+)s;1\.5;;0 .*$)");
    const std::regex waited(R"(^waited ([0-9]+\.[0-9]) s for another check of 127\.0\.0\.1:[0-9]+ \(PID ([0-9]+)\)$)");
    int waits = 0;
    for (auto& run : runs) {
        EXPECT_EQ(run->finish(kTimeoutS * 1000 + 5000), 0) << run->out() << run->err();
        const auto lines = lines_of(run->out());
        ASSERT_FALSE(lines.empty());
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, status)) << lines[0];
        EXPECT_LT(std::stod(m[1]), 1.5) << lines[0];
        EXPECT_NE(lines[0].find(" " + endpoint_ + " "), std::string::npos) << lines[0];
        for (size_t i = 1; i < lines.size(); ++i) {
            ASSERT_TRUE(std::regex_match(lines[i], m, waited)) << lines[i];
            EXPECT_GE(std::stod(m[1]), kHeldMs / 1000.0 - 0.1) << lines[i];
            EXPECT_EQ(holders.count(std::stol(m[2])), 1u) << lines[i];
            ++waits;
        }
    }
    EXPECT_GE(waits, 1);
    EXPECT_EQ(device_.connections(), kRuns);
    EXPECT_EQ(open_.max_open.load(), 1);
    EXPECT_EQ(device_.overlaps(), 0);
}

// A port held for longer than the run's time-out: UNKNOWN, the holder
// named, the device never contacted.
TEST_F(PluginLock, APortHeldPastTheTimeOutIsUnknownAndTheDeviceIsNotContacted) {
    const auto held = hold_port();
    const auto started = Clock::now();
    const auto run = plugin({"-t", "1", "-v"});
    EXPECT_EQ(run->finish(1000 + 5000), 3) << run->out() << run->err();
    EXPECT_GE(testing::ms_since(started), 1000 - testing::kClockSlackMs);
    const auto lines = lines_of(run->out());
    const std::string holder = "another check of " + endpoint_ + " (PID " + std::to_string(::getpid()) + ")";
    ASSERT_EQ(lines.size(), 3u) << run->out();
    EXPECT_EQ(lines[0].rfind("SENSORTEST UNKNOWN - precipitation monitor " + endpoint_ + " not checked: " + holder +
                                 " still held it after 1 s | time=0.",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find(" tries=0;"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "waited 1.0 s for " + holder + ", and did not get its turn");
    // with -v the report says it never began
    EXPECT_EQ(lines[2], "Test cancelled");
    EXPECT_EQ(device_.connections(), 0);
}

// SIGTERM (the engine giving up, or a technician) ends a waiting run at
// once, long before its time-out, and it never contacts the device.
// The engine's user and a technician take turns at one port: a check run
// as another user (nobody) waits for the port this test holds as root,
// names it, and takes the same lock file once it is free. Only where the
// test may change users.
TEST_F(PluginLock, ChecksOfAnotherUserTakeTurnsAtTheSamePort) {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root and setpriv to run a check as another user";
    }
    QTemporaryDir base;
    std::filesystem::permissions(base.path().toStdString(), std::filesystem::perms(0755));
    const std::string locks = base.path().toStdString() + "/locks";  // made by the first check
    std::optional<EndpointLock> held;
    held.emplace(endpoint_, locks);
    held->acquire(nullptr);
    ASSERT_TRUE(held->wait().obtained) << held->wait().problem;
    const auto as_nobody = [&](const std::string& timeout) {
        return std::make_unique<ChildProcess>(
            "/usr/bin/setpriv",
            std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups", "env",
                                     std::string(kLockDirVariable) + "=" + locks, SENSORTEST_CLI_BINARY, "--plugin",
                                     "--sensor", "1", "-H", "127.0.0.1", "-p", device_.port_text(), "-t", timeout});
    };
    const auto waiting = as_nobody("1");
    EXPECT_EQ(waiting->finish(6000), 3) << waiting->out() << waiting->err();
    EXPECT_NE(waiting->out().find("not checked: another check of " + endpoint_ + " (PID " + std::to_string(::getpid()) +
                                  ") still held it after 1 s"),
              std::string::npos)
        << waiting->out();
    held.reset();  // the port is free again
    const auto checking = as_nobody("30");
    EXPECT_EQ(checking->finish(35000), 0) << checking->out() << checking->err();
    EXPECT_EQ(device_.connections(), 1);
}

struct PluginLockTiming : PluginLock {};

TEST_F(PluginLockTiming, SigtermEndsTheWaitAtOnce) {
    const auto held = hold_port();
    LockFileWatch watch(lock_file_);
    const auto run = plugin({"-t", "60"});
    // it read the holder's PID: it waits; the signal comes once it sleeps
    // in that wait (a sanitizer's runtime may keep a signal that arrives
    // between two of the calls it watches from the program for good)
    ASSERT_TRUE(watch.wait_until([](const LockFileWatch& w) { return w.reads() > 0; }, 20000));
    ASSERT_TRUE(sleeps_in_poll(run->pid(), 20000));
    const auto signalled = Clock::now();
    run->signal(SIGTERM);
    EXPECT_EQ(run->finish(60000), 3) << run->out() << run->err();
    // the stop promise, and room for a sanitizer build's exit
    EXPECT_LT(testing::ms_since(signalled), testing::kStopWithinMs + testing::kLateMarginMs);
    const auto lines = lines_of(run->out());
    ASSERT_EQ(lines.size(), 2u) << run->out();
    EXPECT_EQ(lines[0].rfind("SENSORTEST UNKNOWN - precipitation monitor " + endpoint_ + " check cancelled | ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[1].find(" s for another check of " + endpoint_ + " (PID " + std::to_string(::getpid()) +
                            "), and did not get its turn"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(device_.connections(), 0);
}

}  // namespace
}  // namespace st
