#include "pty_player.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/termios_line.h"

namespace st::sim {

namespace {

using std::chrono::microseconds;

// What a receiver at the wrong settings makes of a byte: never the byte.
char garbled(char byte) {
    const auto b = static_cast<unsigned char>(byte);
    return static_cast<char>(0x80 | ((b * 7 + 3) & 0x7F));
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

PtyPlayer::PtyPlayer(const DeviceKind& kind, std::string scenario, SerialLine line)
    : kind_(kind), scenario_(std::move(scenario)), line_(std::move(line)), device_(kind.make(scenario_)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("cannot open a pseudo-terminal");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("cannot unlock the pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) fail("no name for the pseudo-terminal");
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) fail("cannot open " + path_);
    // raw from the start: a terminal in its usual mode would echo the
    // device's answers back as requests until the tool sets it up
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    tio.c_cflag = (tio.c_cflag & ~kTermiosFrameMask) | termios_frame_flags(line_) | CLOCAL | CREAD;
    ::cfsetispeed(&tio, termios_speed(line_.baud));
    ::cfsetospeed(&tio, termios_speed(line_.baud));
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) fail("no event descriptor");
}

PtyPlayer::~PtyPlayer() {
    stop();
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void PtyPlayer::start() {
    thread_ = std::thread([this] { run(); });
}

void PtyPlayer::stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

void PtyPlayer::log(const std::string& line) const {
    if (log_) log_(line);
}

// The settings the tool opened the port with, against the device's line.
bool PtyPlayer::settings_differ() const {
    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0) return false;
    // a pseudo-terminal keeps 8 data bits without parity whatever is set:
    // the speed and the stop bits are what can differ
    return ::cfgetospeed(&tio) != termios_speed(line_.baud) ||
           (tio.c_cflag & CSTOPB) != (termios_frame_flags(line_) & CSTOPB);
}

void PtyPlayer::take_request(std::string_view in) {
    const auto char_time = microseconds(line_.char_time_us());
    // the request took its line time; the device had it whole only then
    const auto arrived = Clock::now() + char_time * static_cast<long>(in.size());
    std::vector<Reply> replies;
    try {
        device_->on_bytes(in, replies);
    } catch (const std::exception& e) {
        log(kind_.name + " failed (" + e.what() + "); made anew");
        device_ = kind_.make(scenario_);
        return;
    }
    const bool garble = settings_differ();
    if (garble && !replies.empty()) log("the port is open at other settings than " + line_.settings_text());
    auto previous_end = arrived;
    for (const Reply& reply : replies) {
        auto at = std::max({arrived + std::chrono::milliseconds(reply.delay_ms), previous_end, line_free_});
        for (const char byte : reply.bytes) {
            at += char_time;
            out_.push_back({at, garble ? garbled(byte) : byte});
        }
        previous_end = line_free_ = at;
    }
}

void PtyPlayer::send_due() {
    const auto now = Clock::now();
    std::string chunk;
    while (!out_.empty() && out_.front().when <= now) {
        chunk.push_back(out_.front().byte);
        out_.pop_front();
    }
    if (chunk.empty()) return;
    const ssize_t n = ::write(master_, chunk.data(), chunk.size());
    // what the terminal does not take now is lost, as on a line nobody reads
    if (n < static_cast<ssize_t>(chunk.size())) log("the port's input is full; bytes dropped");
}

void PtyPlayer::run() {
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        timespec wait{};
        timespec* timeout = nullptr;
        if (!out_.empty()) {
            const auto left = std::max(out_.front().when - Clock::now(), Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
            timeout = &wait;
        }
        const int rc = ::ppoll(fds, 2, timeout, nullptr);
        if (rc < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                log(kind_.name + ": " + std::to_string(n) + " bytes in");
                take_request(std::string_view(buf, static_cast<size_t>(n)));
            }
        }
        send_due();
    }
}

}  // namespace st::sim
