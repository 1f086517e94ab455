// The lock of a converter port on Windows: a second check waits, learns
// whom it waits for and takes over when the holder lets go; its
// cancellation ends the wait; the lock folder is made where it is missing.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/endpoint_lock.h"
#include "system_process.h"

namespace st {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* kPort = "127.0.0.1:9000";
// the stop button's promise, as the Linux tests hold it
constexpr long long kStopWithinMs = 200;

long long ms_since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// acquire() on a thread of its own, telling when its wait began and ended.
class Waiter {
public:
    Waiter(const std::string& directory) : lock_(kPort, directory) {
        thread_ = std::thread([this] {
            bool obtained = false;
            try {
                lock_.acquire(&cancel_, [this](const EndpointWait&) { note([this] { waiting_ = true; }); });
                obtained = true;
            } catch (const Cancelled&) {}
            note([&] {
                ended_ = Clock::now();
                obtained_ = obtained;
            });
        });
    }
    ~Waiter() {
        cancel_.request();
        thread_.join();
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    bool wait_until_waiting() {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [this] { return waiting_; });
    }
    std::optional<Clock::time_point> wait_ended() {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, std::chrono::seconds(10), [this] { return ended_.has_value(); });
        return ended_;
    }
    bool obtained() {
        const std::lock_guard guard(mutex_);
        return obtained_;
    }
    void cancel() { cancel_.request(); }
    const EndpointWait& wait() const { return lock_.wait(); }  // once the wait ended

private:
    template <typename F>
    void note(F change) {
        const std::lock_guard guard(mutex_);
        change();
        changed_.notify_all();
    }
    EndpointLock lock_;
    Cancellation cancel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool obtained_ = false;
    std::optional<Clock::time_point> ended_;
    std::thread thread_;  // last: starts once the members above exist
};

TEST(WindowsEndpointLock, TheNextCheckWaitsTakesOverAndIsCancelledAtOnce) {
    const fs::path base = fs::temp_directory_path() / ("sensortest-locks-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(base);
    // neither the tool's folder nor the locks' are there yet
    const std::string directory = (base / "sensortest" / "locks").string();
    const std::string pid = std::to_string(::GetCurrentProcessId());
    {
        std::optional<EndpointLock> holder;
        holder.emplace(kPort, directory);
        holder->acquire(nullptr);
        ASSERT_TRUE(holder->wait().obtained) << holder->wait().problem;
        EXPECT_FALSE(holder->wait().contended);
        std::ifstream pid_file(directory + "\\127.0.0.1-9000.lock");
        long written = 0;
        pid_file >> written;
        EXPECT_EQ(std::to_string(written), pid);

        // another port is free meanwhile
        EndpointLock other("127.0.0.1:9001", directory);
        other.acquire(nullptr);
        EXPECT_TRUE(other.wait().obtained);
        EXPECT_FALSE(other.wait().contended);

        Waiter next(directory);
        ASSERT_TRUE(next.wait_until_waiting());
        const auto released = Clock::now();
        holder.reset();
        const auto ended = next.wait_ended();
        ASSERT_TRUE(ended.has_value());
        // the next look after the release, well within a second look
        EXPECT_LT(ms_since(released, *ended), EndpointLock::kRecheckMs / 2);
        EXPECT_TRUE(next.obtained());
        EXPECT_EQ(next.wait().holder_pid, static_cast<long>(::GetCurrentProcessId()));
        EXPECT_NE(endpoint_wait_words(next.wait()).find(" s for another check of 127.0.0.1:9000 (PID " + pid + ")"),
                  std::string::npos)
            << endpoint_wait_words(next.wait());

        Waiter third(directory);
        ASSERT_TRUE(third.wait_until_waiting());
        const auto cancelled = Clock::now();
        third.cancel();
        const auto third_ended = third.wait_ended();
        ASSERT_TRUE(third_ended.has_value());
        EXPECT_LT(ms_since(cancelled, *third_ended), kStopWithinMs);
        EXPECT_FALSE(third.obtained());
        EXPECT_TRUE(third.wait().contended);
        EXPECT_FALSE(third.wait().obtained);
    }
    // a file where the folder should be: no lock, and the reason
    std::ofstream(base / "file") << "not a folder";
    EndpointLock refused(kPort, (base / "file").string());
    refused.acquire(nullptr);
    EXPECT_FALSE(refused.wait().obtained);
    EXPECT_NE(refused.wait().problem.find("is not a directory"), std::string::npos) << refused.wait().problem;
    std::error_code ec;
    fs::remove_all(base, ec);
}

TEST(WindowsEndpointLock, TheFolderIsTheVariablesOrTheMachinesShared) {
    ASSERT_NE(std::getenv("ProgramData"), nullptr);
    const std::string program_data = std::getenv("ProgramData");
    sys::set_environment(kLockDirVariable, "C:\\locks here");
    EXPECT_EQ(lock_directory(), "C:\\locks here");
    sys::set_environment(kLockDirVariable, "");
    EXPECT_EQ(lock_directory(), program_data + "\\sensortest\\locks");
}

}  // namespace
}  // namespace st
