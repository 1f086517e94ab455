#pragma once
// One check at a time per converter port, across processes.
//
// Serial-to-Ethernet converters often take one TCP connection at a time: a
// second check of the same address and port fails, or disturbs the first.
// A monitoring engine runs the checks of a host in parallel, a technician
// may check the same device from the window meanwhile, and a site run of
// another process may reach it too. Every check of a TCP device therefore
// takes the lock of its address:port first and holds it until its last
// connection is closed; a check that finds it held waits (its cancellation
// ends the wait at once).
//
// The lock is one file per address:port in a directory that every user who
// runs checks can write (lock_directory()). The holder writes its process
// id into the file, so a waiting check can say whom it waits for. The
// implementation is per system (endpoint_lock_posix.cpp,
// endpoint_lock_win.cpp); this interface and the words below are shared.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/cancel.h"

namespace st {

// What taking the lock of a port came to, for the record of the check.
struct EndpointWait {
    // The port locked ("127.0.0.1:9000"); empty when the check takes no lock
    // (a serial port is opened for exclusive use itself).
    std::string endpoint;
    // Another check held it when this one came: it waited `waited` (until
    // it had the lock, or until it was cancelled).
    bool contended = false;
    std::chrono::milliseconds waited{0};
    // The process that held it, as its lock file says; 0 when not known.
    long holder_pid = 0;
    bool obtained = false;
    // Why no lock could be taken (the directory cannot be made or is not
    // safe): the check then runs without one. Empty otherwise.
    std::string problem;
};

// "waited 3.2 s for another check of 127.0.0.1:9000 (PID 1234)", "checked
// without the lock of 127.0.0.1:9000: <problem>"; empty when the check had
// the port at once (or takes no lock).
std::string endpoint_wait_words(const EndpointWait& wait);
// "another check of 127.0.0.1:9000 (PID 1234)", the PID left out when not
// known.
std::string other_check_words(const EndpointWait& wait);

// The lock's name for a TCP device: "a.b.c.d:port", the port in decimal
// ("10.0.0.1:$2328" and "10.0.0.1:9000" are one device); nothing for a
// text that is no IPv4 address or port (the routine refuses those itself).
std::optional<std::string> endpoint_lock_name(std::string_view ip_text, std::string_view port_text);

// The lock's file in the lock directory: "127.0.0.1:9000" is
// "127.0.0.1-9000.lock" on every system.
std::string endpoint_lock_file_name(const std::string& endpoint);

// The environment variable that names the lock directory instead of the
// default.
inline constexpr const char* kLockDirVariable = "SENSORTEST_LOCK_DIR";
// Where the locks live: $SENSORTEST_LOCK_DIR when set and not empty, else
// the system's directory for lock files shared by all users (on Linux
// /run/lock/sensortest, made with the sticky bit like /tmp when missing; on
// Windows %ProgramData%\sensortest\locks).
std::string lock_directory();

class EndpointLock {
public:
    // The lock of `endpoint` (as endpoint_lock_name gives it) in
    // `directory` (lock_directory() when empty); not taken yet.
    explicit EndpointLock(std::string endpoint, std::string directory = {});
    ~EndpointLock();  // releases it
    EndpointLock(const EndpointLock&) = delete;
    EndpointLock& operator=(const EndpointLock&) = delete;

    // Takes the lock, waiting as long as another check holds it. The wait
    // sleeps until the holder lets go (no polling loop), and ends with
    // Cancelled within milliseconds when `cancellation` (or, when null,
    // the calling thread's) is requested; wait() then tells how long it
    // waited and for whom. A free port is taken even when the cancellation
    // was requested already. A lock directory that cannot be used takes no
    // lock: acquire() returns at once with wait().problem set. `on_wait`
    // hears once that the wait begins (another check holds the port).
    void acquire(const Cancellation* cancellation, const std::function<void(const EndpointWait&)>& on_wait = {});
    const EndpointWait& wait() const { return wait_; }

    // While the lock is held elsewhere, how long at most one look at it
    // sleeps before it looks again even without a sign that it was let go
    // (the sign is the holder's closing of the file): a safety net only.
    static constexpr int kRecheckMs = 1000;
    // The same where the system cannot watch the file (no inotify instance
    // left for the user): then this is the wait's only way to notice.
    static constexpr int kUnwatchedRecheckMs = 100;

private:
    struct Held;
    std::string directory_;
    EndpointWait wait_;
    std::unique_ptr<Held> held_;
};

}  // namespace st
