#include "common/serial_transport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/cancel.h"
#include "common/poll_wait.h"
#include "common/termios_line.h"

namespace st {

namespace {

std::atomic<SerialTransport::OpenDevice> g_open_device{nullptr};

// The path a descriptor link or a device name leads to, for comparing.
std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return path;
    return buf;
}

std::string process_name(const std::string& pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "a program" : name;
}

bool holds(const std::string& pid, const std::string& device) {
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (fds == nullptr) return false;
    bool found = false;
    while (const dirent* e = ::readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = folder + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (device == target) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

// The process that holds the port's lock, from the kernel's list of locks
// ("1: FLOCK  ADVISORY  WRITE 1234 00:1a:3 0 EOF"), or empty.
std::string lock_holder(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return {};
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string word, previous;
        while (words >> word) {
            unsigned major_number = 0, minor_number = 0;
            unsigned long inode = 0;
            if (std::sscanf(word.c_str(), "%x:%x:%lu", &major_number, &minor_number, &inode) == 3 &&
                std::count(word.begin(), word.end(), ':') == 2) {
                if (major_number == major(st.st_dev) && minor_number == minor(st.st_dev) && inode == st.st_ino) {
                    return previous;
                }
                break;
            }
            previous = word;
        }
    }
    return {};
}

// The slave side of a pseudo-terminal (the simulator's port, socat's).
bool is_pseudo_terminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // the Unix 98 pseudo-terminal slaves' major numbers
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

}  // namespace

std::string serial_port_holder(const std::string& device) {
    if (const std::string pid = lock_holder(device); !pid.empty()) {
        return process_name(pid) + " (process " + pid + (pid == std::to_string(::getpid()) ? ", this program" : "") +
               ")";
    }
    const std::string wanted = real_path(device);
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return {};
    std::string holder;
    while (const dirent* e = ::readdir(proc)) {
        const std::string pid = e->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        if (!holds(pid, wanted)) continue;
        holder = process_name(pid) + " (process " + pid + (pid == self ? ", this program" : "") + ")";
        // another program is the likelier holder than this one
        if (pid != self) break;
    }
    ::closedir(proc);
    return holder;
}

void SerialTransport::set_open_device(OpenDevice open_device) noexcept { g_open_device.store(open_device); }

SerialTransport::SerialTransport(SerialLine line) : line_(std::move(line)) {
    set_target({line_.device, 0, line_.settings_text()});
}

SerialTransport::~SerialTransport() {
    if (fd_ >= 0) ::close(fd_);
}

StepResult SerialTransport::open_failed(const std::string& why, int fd) {
    if (fd >= 0) ::close(fd);
    const std::string detail = "cannot open " + line_.device + ": " + why;
    trace(TrafficEvent::Kind::ConnectFailed, {}, detail);
    return {LinkStatus::ConnectFailed, detail};
}

// Raw mode at the line's settings, no flow control, reads that never block.
std::string SerialTransport::configure(int fd) const {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return std::string("not a serial port (") + std::strerror(errno) + ")";
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(kTermiosFrameMask | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | termios_frame_flags(line_);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = termios_speed(line_.baud);
    if (speed == B0 || ::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
        return "baud rate " + std::to_string(line_.baud) + " not supported";
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int err = errno;
        // a pseudo-terminal has no line: it keeps 8 data bits without
        // parity whatever is asked, and takes the rest
        termios now{};
        if (is_pseudo_terminal(fd) && ::tcgetattr(fd, &now) == 0 && ::cfgetospeed(&now) == speed) return {};
        return std::string("line settings refused (") + std::strerror(err) + ")";
    }
    return {};
}

StepResult SerialTransport::do_open(int) {
    throw_if_cancelled();
    const OpenDevice hook = g_open_device.load();
    const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const int fd = hook != nullptr ? hook(line_.device.c_str(), flags) : ::open(line_.device.c_str(), flags);
    if (fd < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM)
            return open_failed("permission denied — add the user to the group dialout", -1);
        if (err == EIO) return open_failed("the port is gone (adapter unplugged?)", -1);
        if (err == ENOENT || err == ENODEV || err == ENXIO) {
            return open_failed("no such port (adapter not plugged in?)", -1);
        }
        if (err == EBUSY) {
            const std::string holder = serial_port_holder(line_.device);
            return open_failed("in use by " + (holder.empty() ? std::string("another program") : holder), -1);
        }
        return open_failed(std::strerror(err), -1);
    }
    if (!::isatty(fd)) return open_failed("not a serial port", fd);
    // one check at a time on a port: a second run, or any program that
    // locks its port (minicom, screen), finds it taken
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const std::string holder = serial_port_holder(line_.device);
        return open_failed("in use by " + (holder.empty() ? std::string("another program") : holder), fd);
    }
    ::ioctl(fd, TIOCEXCL);
    if (const std::string why = configure(fd); !why.empty()) return open_failed(why, fd);
    // what came before the check is no answer to it
    ::tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    trace(TrafficEvent::Kind::Connect);
    return {};
}

std::string SerialTransport::gone_words() const { return line_.device + " is gone (adapter unplugged?)"; }

StepResult SerialTransport::do_write(std::string_view bytes, SteadyClock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (SteadyClock::now() >= deadline) return {LinkStatus::WriteFailed, "write time-out"};
            pollfd p{fd_, POLLOUT, 0};
            poll_or_cancel(&p, 1, ms_until(deadline));
            continue;
        }
        if (n < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV))
            return {LinkStatus::WriteFailed, gone_words()};
        return {LinkStatus::WriteFailed, std::strerror(errno)};
    }
    return {};
}

ReadState SerialTransport::do_read_some(std::string& into, size_t room, SteadyClock::time_point deadline,
                                        std::string& error) {
    pollfd p{fd_, POLLIN, 0};
    const int rc = poll_or_cancel(&p, 1, ms_until(deadline));
    if (rc < 0) {
        error = std::strerror(errno);
        return ReadState::Broken;
    }
    if (rc == 0) return ReadState::Timeout;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, room));
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        return ReadState::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return ReadState::Timeout;
    // a port that reads nothing though poll said it is ready, or fails with
    // an I/O error, has gone: the adapter was unplugged, the line hung up
    error = gone_words();
    return ReadState::Broken;
}

void SerialTransport::do_close() noexcept {
    // the lock goes with the descriptor; the exclusive mode stays with the
    // terminal while another descriptor holds it open, so it goes first
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace st
