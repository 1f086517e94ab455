// The lock of a converter port: a second holder waits until the first lets
// go and learns whom it waited for, its cancellation ends the wait, and
// places a stranger could have prepared are not used.
#include "common/endpoint_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace st {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPort = "127.0.0.1:9000";

// acquire() on a thread of its own, telling when its wait began and how it
// ended.
class Waiter {
public:
    // lock_ is built on the calling thread and acquired on the new one. Once obtained it stays
    // held until this object is destroyed, which is how one Waiter can block the next.
    Waiter(std::string endpoint, const std::string& directory) : lock_(std::move(endpoint), directory) {
        thread_ = std::thread([this] {
            bool obtained = false;
            try {
                // The callback runs while acquire() is still in progress and takes mutex_, so the
                // thread must not hold mutex_ around this call.
                lock_.acquire(&cancel_, [this](const EndpointWait&) {
                    const std::lock_guard guard(mutex_);
                    waiting_ = true;
                    changed_.notify_all();
                });
                // Means that acquire() returned instead of raising Cancelled. It also returns when
                // the lock directory is unusable, so wait().obtained has to be checked as well.
                obtained = true;
            } catch (const Cancelled&) {}
            // The end time and the result change under one lock, so whoever sees ended_ set also
            // reads the final obtained_.
            const std::lock_guard guard(mutex_);
            ended_ = Clock::now();
            obtained_ = obtained;
            changed_.notify_all();
        });
    }
    ~Waiter() {
        // The request comes first: a wait still blocked on the holder would otherwise keep join()
        // from returning, for instance after a failed ASSERT left the test early.
        cancel_.request();
        thread_.join();
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    bool wait_until_waiting(int timeout_ms = 5000) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return waiting_; });
    }
    // When acquire() returned (or raised), at most timeout_ms from now.
    std::optional<Clock::time_point> wait_ended(int timeout_ms = 5000) {
        std::unique_lock guard(mutex_);
        // The result of wait_for() is not needed: after a time-out ended_ is still empty, and the
        // caller gets nullopt.
        changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return ended_.has_value(); });
        return ended_;
    }
    bool obtained() {
        const std::lock_guard guard(mutex_);
        return obtained_;
    }
    void cancel() { cancel_.request(); }
    // Only once the wait ended.
    const EndpointWait& wait() const { return lock_.wait(); }

private:
    EndpointLock lock_;
    Cancellation cancel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool obtained_ = false;
    std::optional<Clock::time_point> ended_;
    std::thread thread_;  // last: starts once the members above exist
};

long long ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The hand-over follows the holder's letting go at once, not at the next
// look the wait takes anyway (kRecheckMs); a cancelled wait ends within the
// stop button's promise.
TEST(EndpointLockTiming, TheNextCheckTakesOverWhenTheHolderLetsGoAndSaysWhomItWaitedFor) {
    QTemporaryDir dir;
    std::optional<EndpointLock> holder;
    holder.emplace(kPort, dir.path().toStdString());
    holder->acquire(nullptr);
    ASSERT_TRUE(holder->wait().obtained);
    EXPECT_FALSE(holder->wait().contended);
    EXPECT_TRUE(endpoint_wait_words(holder->wait()).empty());

    // another port is free meanwhile
    EndpointLock other("127.0.0.1:9001", dir.path().toStdString());
    other.acquire(nullptr);
    EXPECT_TRUE(other.wait().obtained);
    EXPECT_FALSE(other.wait().contended);

    Waiter next(kPort, dir.path().toStdString());
    ASSERT_TRUE(next.wait_until_waiting());
    const auto released = Clock::now();
    holder.reset();
    const auto ended = next.wait_ended();
    ASSERT_TRUE(ended.has_value());
    // A wait relying on its periodic look alone would exceed this bound whenever that look was
    // more than half an interval away.
    EXPECT_LT(ms_between(released, *ended), EndpointLock::kRecheckMs / 2);
    EXPECT_TRUE(next.obtained());
    // May be read now: the thread stored ended_ after acquire() was over and does not touch the
    // lock again.
    const EndpointWait& w = next.wait();
    EXPECT_TRUE(w.obtained);
    EXPECT_TRUE(w.contended);
    EXPECT_TRUE(w.problem.empty()) << w.problem;
    EXPECT_EQ(w.holder_pid, static_cast<long>(::getpid()));
    EXPECT_EQ(endpoint_wait_words(w).rfind("waited ", 0), 0u) << endpoint_wait_words(w);
    EXPECT_NE(
        endpoint_wait_words(w).find(" s for another check of 127.0.0.1:9000 (PID " + std::to_string(::getpid()) + ")"),
        std::string::npos)
        << endpoint_wait_words(w);

    // and now it holds the port itself
    Waiter third(kPort, dir.path().toStdString());
    ASSERT_TRUE(third.wait_until_waiting());
    const auto cancelled = Clock::now();
    third.cancel();
    const auto third_ended = third.wait_ended();
    ASSERT_TRUE(third_ended.has_value());
    EXPECT_LT(ms_between(cancelled, *third_ended), testing::kStopWithinMs);
    EXPECT_FALSE(third.obtained());
    // Cancelling keeps what was learnt: the wait stays marked as contended and still names the
    // holder's PID, though the lock was not obtained.
    EXPECT_TRUE(third.wait().contended);
    EXPECT_FALSE(third.wait().obtained);
    EXPECT_EQ(third.wait().holder_pid, static_cast<long>(::getpid()));
}

TEST(EndpointLock, PlacesAStrangerPreparedTakeNoLockAndAreNotWrittenTo) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string victim = base + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(::mkdir((base + "/open").c_str(), 0700), 0);
    // The mode given to mkdir() is reduced by the umask, so chmod() sets the exact bits.
    ASSERT_EQ(::chmod((base + "/open").c_str(), 0777), 0);  // writable by all, not sticky
    ASSERT_EQ(::mkdir((base + "/links").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (base + "/links/127.0.0.1-9000.lock").c_str()), 0);
    ASSERT_EQ(::mkdir((base + "/hard").c_str(), 0700), 0);
    // A second name for a regular file, which its link count gives away; writing a PID here would
    // change victim.
    ASSERT_EQ(::link(victim.c_str(), (base + "/hard/127.0.0.1-9000.lock").c_str()), 0);
    ASSERT_EQ(::symlink((base + "/links").c_str(), (base + "/linked-dir").c_str()), 0);
    ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((base + "/fifos").c_str(), 0700), 0);
    // Opening a FIFO can block until its other end is opened, and with acquire(nullptr) below
    // nothing could cancel such a wait.
    ASSERT_EQ(::mkfifo((base + "/fifos/127.0.0.1-9000.lock").c_str(), 0600), 0);
    // The fragments tell which step refused the place; those ending in a space leave the rest of
    // the message open. In the last row the parent is missing too, unlike for "made" below, so
    // just one missing level is created.
    const struct {
        const char* directory;
        const char* problem;
    } rows[] = {
        {"/open", "is writable by others but not sticky"},
        {"/links", "cannot open the lock file 127.0.0.1-9000.lock: "},
        {"/hard", "the lock file 127.0.0.1-9000.lock is not a plain file"},
        {"/linked-dir", "cannot open the lock directory "},
        {"/fifo", "cannot open the lock directory "},
        {"/fifos", "the lock file 127.0.0.1-9000.lock is not a plain file"},
        {"/missing-parent/locks", "cannot open the lock directory "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.directory);
        EndpointLock lock(kPort, base + row.directory);
        // A refusal does not raise: the caller goes on without the lock, and the reason is kept in
        // wait().problem.
        lock.acquire(nullptr);
        EXPECT_FALSE(lock.wait().obtained);
        EXPECT_NE(lock.wait().problem.find(row.problem), std::string::npos) << lock.wait().problem;
        EXPECT_EQ(endpoint_wait_words(lock.wait()),
                  "checked without the lock of 127.0.0.1:9000: " + lock.wait().problem);
    }
    std::ifstream in(victim);
    // /links, /hard and /linked-dir all lead to this file, so unchanged text shows that no PID was
    // written through them.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

    // a missing directory is made for all users, sticky as /tmp; its lock
    // file too is for everyone's checks, and carries the holder's PID
    const std::string made = base + "/made";
    EndpointLock lock(kPort, made);
    lock.acquire(nullptr);
    ASSERT_TRUE(lock.wait().obtained) << lock.wait().problem;
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // The mask drops the file type and keeps the permissions plus the sticky bit. A common umask
    // of 022 would turn 0777 into 0755 and 0666 into 0644, so both modes expected here must not
    // depend on the umask.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    ASSERT_EQ(::stat((made + "/127.0.0.1-9000.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    std::ifstream pid_file(made + "/127.0.0.1-9000.lock");
    long pid = 0;
    pid_file >> pid;
    EXPECT_EQ(pid, static_cast<long>(::getpid()));
}

TEST(EndpointLock, NamesAndWords) {
    // A name needs four decimal parts up to 255, without a leading zero, and a port from 1 to
    // 65535, so host names and serial devices have none. A port after $ is hexadecimal: $2328 is
    // 2*4096 + 3*256 + 2*16 + 8 = 9000, which gives the same name as the decimal form.
    const struct {
        const char* ip;
        const char* port;
        std::optional<std::string> name;
    } rows[] = {
        {"127.0.0.1", "9000", "127.0.0.1:9000"},    {"010.0.0.1", "9000", std::nullopt},
        {"10.0.0.1", "$2328", "10.0.0.1:9000"},     {"255.255.255.255", "65535", "255.255.255.255:65535"},
        {"sensor.example", "9000", std::nullopt},   {"10.0.0", "9000", std::nullopt},
        {"10.0.0.256", "9000", std::nullopt},       {"10.0.0.1", "0", std::nullopt},
        {"10.0.0.1", "65536", std::nullopt},        {"10.0.0.1", "", std::nullopt},
        {"/dev/ttyUSB0", "9600 8N1", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(endpoint_lock_name(row.ip, row.port), row.name) << row.ip << " " << row.port;
    }

    EndpointWait w;
    EXPECT_EQ(endpoint_wait_words(w), "");  // no lock taken
    w.endpoint = kPort;
    w.obtained = true;
    EXPECT_EQ(endpoint_wait_words(w), "");  // the port was free
    w.contended = true;
    w.waited = std::chrono::milliseconds(3249);
    w.holder_pid = 1234;
    EXPECT_EQ(endpoint_wait_words(w), "waited 3.2 s for another check of 127.0.0.1:9000 (PID 1234)");
    w.obtained = false;
    // A PID of 0 stands for an unknown holder, and the words then leave out the parenthesis.
    w.holder_pid = 0;
    w.waited = std::chrono::milliseconds(10'000);
    EXPECT_EQ(endpoint_wait_words(w), "waited 10.0 s for another check of 127.0.0.1:9000, and did not get its turn");
}

}  // namespace
}  // namespace st
