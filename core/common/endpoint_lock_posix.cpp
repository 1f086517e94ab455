// The lock of a converter port on POSIX systems: flock() on a file per
// address:port, the wait watched with inotify on Linux.
#include <fcntl.h>
#include <sys/file.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "common/endpoint_lock.h"
#include "common/poll_wait.h"

namespace st {

namespace {

using Clock = std::chrono::steady_clock;

// Shared by every user on the machine (unlike $XDG_RUNTIME_DIR, which is
// each user's own), kept apart from /tmp (which a service may see as a
// private one of its own) and emptied at boot.
constexpr const char* kDefaultDirectory = "/run/lock/sensortest";

std::string system_words(int error) { return std::error_code(error, std::generic_category()).message(); }

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// The lock directory, made when missing (sticky and writable by all, as
// /tmp). Refused: a symbolic link in its place, anything but a directory,
// and a directory others may write that is not sticky (anyone could swap
// the lock files of others there).
Descriptor open_directory(const std::string& path, std::string& problem) {
    Descriptor dir(::open(path.c_str(), kDirectoryFlags));
    if (dir.get() < 0 && errno == ENOENT) {
        const bool made = ::mkdir(path.c_str(), 01777) == 0;
        if (made || errno == EEXIST) dir.reset(::open(path.c_str(), kDirectoryFlags));
        // the umask took away the bits the others need
        if (made && dir.get() >= 0) (void)::fchmod(dir.get(), 01777);
    }
    if (dir.get() < 0) {
        problem = "cannot open the lock directory " + path + ": " + system_words(errno);
        return dir;
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        problem = "the lock directory " + path + " is not a directory";
        dir.reset();
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        problem = "the lock directory " + path + " is writable by others but not sticky";
        dir.reset();
    }
    return dir;
}

constexpr int kFileFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The lock file, made when missing. An existing file is opened without
// O_CREAT: in a sticky directory the system may refuse O_CREAT on a file of
// another user (fs.protected_regular) although the file itself may be
// opened. Neither a symbolic link nor anything but a plain file with one
// name is taken (a hard link to some other file would be written into).
// Read-only where the file is not writable for this user: the lock works
// the same, only the holder's PID is not written.
Descriptor open_file(int dir, const std::string& name, bool& writable, std::string& problem) {
    Descriptor file;
    for (int attempt = 0; attempt < 4 && file.get() < 0; ++attempt) {
        writable = true;
        file.reset(::openat(dir, name.c_str(), O_RDWR | kFileFlags));
        if (file.get() < 0 && errno == EACCES) {
            writable = false;
            file.reset(::openat(dir, name.c_str(), O_RDONLY | kFileFlags));
        }
        if (file.get() >= 0 || errno != ENOENT) break;
        file.reset(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | kFileFlags, 0666));
        if (file.get() >= 0) {
            (void)::fchmod(file.get(), 0666);  // every user's checks write their PID
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (file.get() < 0) {
        problem = "cannot open the lock file " + name + ": " + system_words(errno);
        return file;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        problem = "the lock file " + name + " is not a plain file";
        file.reset();
    }
    return file;
}

// The PID the holder wrote (decimal digits after blanks); 0 when there is
// none yet or the file holds something else.
long holder_pid(int file) {
    char text[24] = {};
    const ssize_t n = ::pread(file, text, sizeof text - 1, 0);
    long pid = 0;
    for (ssize_t i = 0; i < n && pid < 100000000L; ++i) {
        if (text[i] == ' ' && pid == 0) continue;
        if (text[i] < '0' || text[i] > '9') break;
        pid = pid * 10 + (text[i] - '0');
    }
    return pid < 100000000L ? pid : 0;
}

// One write of the same length every time, so that a waiting check never
// reads an emptied file in between.
void write_pid(int file) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%11ld\n", static_cast<long>(::getpid()));
    if (n > 0) (void)!::pwrite(file, text, static_cast<size_t>(n), 0);
}

// An inotify instance that wakes when any open description of the file is
// closed: the holder's lock ends with its description (released by close,
// or with its process). Empty where the system cannot watch.
Descriptor watch_closes([[maybe_unused]] int file) {
#ifdef __linux__
    Descriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    if (watch.get() >= 0 && ::inotify_add_watch(watch.get(), path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        watch.reset();
    }
    return watch;
#else
    return Descriptor();
#endif
}

void drain(int watch) {
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {}
}

}  // namespace

struct EndpointLock::Held {
    Descriptor file;
};

std::string lock_directory() {
    const char* chosen = std::getenv(kLockDirVariable);
    return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(kDefaultDirectory);
}

EndpointLock::EndpointLock(std::string endpoint, std::string directory)
    : directory_(directory.empty() ? lock_directory() : std::move(directory)) {
    wait_.endpoint = std::move(endpoint);
}

EndpointLock::~EndpointLock() = default;

void EndpointLock::acquire(const Cancellation* cancellation, const std::function<void(const EndpointWait&)>& on_wait) {
    if (held_ || wait_.endpoint.empty()) return;
    // a cancellation counts only while the port is held by another: a check
    // stopped before it began finds a free port and ends as the routine does
    const CancelScope scope(cancellation != nullptr ? cancellation : current_cancellation());
    bool writable = false;
    const Descriptor dir = open_directory(directory_, wait_.problem);
    if (dir.get() < 0) return;
    Descriptor file = open_file(dir.get(), endpoint_lock_file_name(wait_.endpoint), writable, wait_.problem);
    if (file.get() < 0) return;
    const auto came = Clock::now();
    const auto note_time = [&] {
        wait_.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - came);
    };
    // watched only once the port is found held (most checks find it free)
    std::optional<Descriptor> watch;
    try {
        while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                wait_.problem = "cannot lock " + endpoint_lock_file_name(wait_.endpoint) + ": " + system_words(errno);
                return;
            }
            if (const long pid = holder_pid(file.get()); pid > 0) wait_.holder_pid = pid;
            if (!std::exchange(wait_.contended, true) && on_wait) on_wait(wait_);
            if (!watch) {
                // one more try once closes are seen: a release just before is not missed
                watch.emplace(watch_closes(file.get()));
                continue;
            }
            pollfd closed{watch->get(), POLLIN, 0};
            if (watch->get() >= 0) {
                poll_or_cancel(&closed, 1, kRecheckMs);
                drain(watch->get());
            } else {
                sleep_or_cancel(kUnwatchedRecheckMs);
            }
        }
    } catch (const Cancelled&) {
        note_time();
        throw;
    }
    if (wait_.contended) note_time();
    wait_.obtained = true;
    if (writable) write_pid(file.get());
    held_ = std::make_unique<Held>(Held{std::move(file)});
}

}  // namespace st
