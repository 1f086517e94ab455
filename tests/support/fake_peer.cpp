/*
 * Plays the server side of TCP connections on loopback, one after another on a single thread. For
 * each connection run calls the script with a PeerConnection, closes the socket and reports
 * through finish, which wakes wait_finished under the mutex. The polling waits watch the stop pipe
 * beside their socket; stop writes one byte that is never read, so the pipe stays readable and
 * ends the current wait, those that follow and at last the accept loop. The remaining code
 * provides ports that refuse a connection or leave it hanging.
 */
#include "fake_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace st::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative time-out as waiting without end.
int left_ms(Clock::time_point deadline) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

// Waits for the socket to be readable; false on deadline or stop.
bool wait_readable(int fd, int stop_fd, Clock::time_point deadline) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int rc = ::poll(p, 2, left_ms(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return false;
        // Looked at before the data, so a stop wins even while bytes are waiting.
        if (p[1].revents) return false;
        // A hang-up or an error counts as readable too; the recv that follows returns 0 or -1 and
        // ends the caller's loop.
        if (p[0].revents) return true;
        // left_ms cuts off fractions, so poll can time out just before the deadline; the loop then
        // goes round until it has really passed.
        if (Clock::now() >= deadline) return false;
    }
}

}  // namespace

std::string PeerConnection::read(size_t n, int timeout_ms) {
    // One deadline for the whole call: bytes that trickle in do not extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out;
    while (out.size() < n && wait_readable(fd_, stop_fd_, deadline)) {
        char buf[4096];
        // Asks for no more than is still missing, so bytes after the first n stay in the socket
        // for the next read.
        const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

std::string PeerConnection::read_until(char end, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out;
    while (wait_readable(fd_, stop_fd_, deadline)) {
        char c;
        // One byte at a time, so nothing after the end mark is taken from the socket and lost to
        // the next read.
        if (::recv(fd_, &c, 1, 0) != 1) break;
        out.push_back(c);
        if (c == end) break;
    }
    return out;
}

std::string PeerConnection::read_until(std::string_view end, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out;
    while (wait_readable(fd_, stop_fd_, deadline)) {
        char c;
        if (::recv(fd_, &c, 1, 0) != 1) break;
        out.push_back(c);
        // The length test comes first because the subtraction would wrap: with 3 bytes read and a
        // 4-byte mark, 3 - 4 is a huge size_t. An empty mark matches after the first byte.
        if (out.size() >= end.size() && std::string_view(out).substr(out.size() - end.size()) == end) break;
    }
    return out;
}

std::string PeerConnection::read_for(int wait_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    std::string out;
    // Arriving data does not end the wait; it goes on for the full time unless the connection
    // closes or the peer is stopped.
    while (wait_readable(fd_, stop_fd_, deadline)) {
        char buf[4096];
        const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

bool PeerConnection::wait_closed(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Bytes still arriving are read and dropped, because the end of the stream shows only after
    // them. A reset connection counts as closed as well.
    while (wait_readable(fd_, stop_fd_, deadline)) {
        char buf[256];
        const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r <= 0) return true;
    }
    return false;
}

void PeerConnection::write(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only a part, hence the loop. MSG_NOSIGNAL makes writing to a closed
        // connection an error return, which ends the write quietly, instead of a SIGPIPE that
        // would end the test program.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void PeerConnection::pause(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Watches the stop pipe alone, so neither incoming bytes nor a hang-up shortens the pause.
        pollfd p{stop_fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, left_ms(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc != 0 || Clock::now() >= deadline) return;
    }
}

// run closes again after the script; the -1 makes that harmless when the script has closed the
// connection itself.
void PeerConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FakePeer::FakePeer(Script script) : script_(std::move(script)) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed address leaves the port at 0, which lets the system choose a free one;
    // getsockname then tells which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
        throw std::runtime_error("fake peer cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last: the thread uses the script, the pipe, the listener and the port without a
    // lock, so they have to be set before it runs.
    thread_ = std::thread([this] { run(); });
}

FakePeer::~FakePeer() {
    // The thread has to be joined before its descriptors are closed, or it could poll a number
    // already in use for something else.
    stop();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

void FakePeer::stop() {
    // After the join the thread is no longer joinable, so a test may call stop and the destructor
    // may call it again. A script must not call it, as a thread cannot join itself.
    if (!thread_.joinable()) return;
    const char b = 'x';
    (void)!::write(stop_pipe_[1], &b, 1);
    thread_.join();
}

bool FakePeer::wait_finished(int count, int timeout_ms) {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so runs that ended before this call count too.
    return finished_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return finished_ >= count; });
}

int FakePeer::connections_before_probe(int timeout_ms) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    bool hung_up = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // the script's end closes the probe: the end of its stream
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        char c;
        while (!hung_up && wait_readable(fd, stop_pipe_[0], deadline)) hung_up = ::recv(fd, &c, 1, 0) <= 0;
    }
    ::close(fd);
    if (!hung_up) {
        // A probe that was not served in time may still be accepted later, so it is counted here
        // as well.
        ++probes_;
        ADD_FAILURE() << "fake peer on port " << port_ << ": the probe connection was not served";
        return -1;
    }
    // Takes off this probe and the earlier ones. After three connections the first probe makes
    // accepted_ 4 and probes_ 1, giving 3; a second probe makes them 5 and 2, again 3. probes_ has
    // no lock, so the calls belong on one thread.
    return accepted_.load() - ++probes_;
}

std::vector<std::string> FakePeer::script_errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

// Counts the run and stores its error under one lock, so a test woken by wait_finished also finds
// the error in script_errors.
void FakePeer::finish(std::string error) {
    std::lock_guard lock(mutex_);
    ++finished_;
    if (!error.empty()) errors_.push_back(std::move(error));
    finished_changed_.notify_all();
}

void FakePeer::run() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        // No time-out is needed: a connection or the stop byte wakes it.
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ADD_FAILURE() << "fake peer on port " << port_ << ": poll failed: " << std::strerror(errno);
            return;
        }
        // Connections still waiting in the queue at a stop are not served.
        if (p[1].revents) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These concern one connection or one call, such as a client gone before it was
            // accepted, so the listener carries on.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            ADD_FAILURE() << "fake peer on port " << port_ << ": accept failed: " << std::strerror(errno);
            return;
        }
        // Sends small writes at once instead of gathering them, so the pauses a script puts
        // between its bytes show on the wire.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The old value becomes the index, from 0. The count goes up before the script runs, so
        // connections() includes one still being served, while finished_ does not.
        PeerConnection conn(fd, stop_pipe_[0], accepted_++);
        std::string error;
        try {
            script_(conn);
        } catch (const std::exception& e) {
            // An empty message would look like success below, where an empty string means no
            // error.
            error = e.what()[0] ? e.what() : "an exception without a message";
        } catch (...) {
            // This thread has no caller to hand the exception to: it fails
            // the running test instead of ending the process.
            error = "an exception that is no std::exception";
        }
        // Closed before finish reports the run, so when wait_finished returns, the peer's side of
        // that connection is already closed.
        conn.close();
        if (!error.empty()) {
            ADD_FAILURE() << "fake peer on port " << port_ << ", connection " << conn.index()
                          << ": the script raised: " << error;
        }
        finish(std::move(error));
    }
}

uint16_t refused_port() {
    // bind a port, then close it without listening: connecting is refused
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

HangingPort::HangingPort() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On Linux the accept queue holds one connection more than the backlog, so 0 still lets a
    // first one complete.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 0) != 0) {
        throw std::runtime_error("hanging port cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // connect until one handshake is no longer answered
    for (int i = 0; i < 8; ++i) {
        // Non-blocking, so a handshake without an answer does not hold up the constructor; the
        // poll below decides.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fillers_.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
        pollfd p{fd, POLLOUT, 0};
        // A completed handshake makes the socket writable and the loop tries another one. Silence
        // for 200 ms means the handshake was dropped, which is the state wanted.
        if (::poll(&p, 1, 200) == 0) return;  // the queue is full
    }
    throw std::runtime_error("hanging port: the accept queue never filled");
}

HangingPort::~HangingPort() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
}

}  // namespace st::testing
