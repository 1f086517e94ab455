/*
 * Implements a TCP client with blocking-style calls over a non-blocking IPv4 socket, where waits
 * on the socket are polls with a time limit. Connect sets fd_ only once the connection stands;
 * after that fill_once is the one place that receives, moving bytes into input_, from which
 * ReadBytes takes them. peer_closed_ remembers the end of the stream, so buffered bytes can still
 * be read after it. Failures reach the observer as events before IoError is thrown, and Cancelled
 * passes through to the caller.
 */
#include "common/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/cancel.h"
#include "common/errors.h"

namespace st {

namespace {

using Clock = std::chrono::steady_clock;

int effective(int ms) { return ms > 0 ? ms : TcpClient::kDefaultWaitCapMs; }

// Never negative, since poll takes a negative time as no limit. The last part of a millisecond is
// cut to 0, which is why the read and write loops check the clock themselves before they report a
// time-out.
int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TcpClient::~TcpClient() {
    if (fd_ >= 0) ::close(fd_);
}

void TcpClient::notify(TrafficEvent::Kind kind, std::string data, std::string message) noexcept {
    if (!observer_) return;
    try {
        observer_(
            TrafficEvent{kind, std::chrono::system_clock::now(), Host, Port, std::move(data), std::move(message)});
    } catch (...) {
        // a failing trace must not change what the link does
    }
}

void TcpClient::activity(Phase phase) noexcept {
    if (!activity_) return;
    try {
        activity_(phase);
    } catch (...) {
        // progress is for the user's eyes; it must not change what the link does
    }
}

void TcpClient::fail(const std::string& message) {
    notify(TrafficEvent::Kind::Error, {}, message);
    throw IoError(message);
}

void TcpClient::Connect() {
    // Comes before Disconnect, so that a cancelled test leaves the present connection as it was.
    throw_if_cancelled();
    Disconnect();
    activity(Phase::Connecting);
    // Disconnect keeps unread input; left here, it could pass for an answer on the new connection.
    input_.clear();
    peer_closed_ = false;

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(Port));
    if (Port < 0 || Port > 65535) fail("invalid port " + std::to_string(Port));
    if (::inet_pton(AF_INET, Host.c_str(), &addr.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(Host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
            notify(TrafficEvent::Kind::ConnectFailed, {}, "cannot resolve host");
            throw IoError("cannot resolve host '" + Host + "'");
        }
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        ::freeaddrinfo(res);
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) fail(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    const std::string where = Host + ":" + std::to_string(Port);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const auto deadline = Clock::now() + std::chrono::milliseconds(effective(ConnectTimeout));
        try {
            rc = poll_or_cancel(&p, 1, ms_left(deadline));
        } catch (const Cancelled&) {
            ::close(fd);
            notify(TrafficEvent::Kind::ConnectFailed, {}, "cancelled");
            throw;
        }
        if (rc == 0) {
            ::close(fd);
            notify(TrafficEvent::Kind::ConnectFailed, {}, "connect time-out");
            throw IoError("connect to " + where + " timed out");
        }
        // Poll reports a refused connection as ready too; SO_ERROR tells success from failure.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (rc < 0) err = errno;
        if (err != 0) {
            ::close(fd);
            notify(TrafficEvent::Kind::ConnectFailed, {}, std::strerror(err));
            throw IoError("connect to " + where + " failed: " + std::strerror(err));
        }
    } else if (rc != 0) {
        const int err = errno;
        ::close(fd);
        notify(TrafficEvent::Kind::ConnectFailed, {}, std::strerror(err));
        throw IoError("connect to " + where + " failed: " + std::strerror(err));
    }
    fd_ = fd;
    notify(TrafficEvent::Kind::Connect);
}

bool TcpClient::Connected() noexcept {
    if (fd_ < 0) return false;
    try {
        // watch_cancel is off because a Cancelled would escape this noexcept function and end the
        // program.
        if (!peer_closed_) fill_once(0, false);  // notices a close that already happened
    } catch (const IoError&) {
        return false;
    }
    // Unread bytes count as connected, so a reader can drain the last answer after the peer has
    // closed.
    return !peer_closed_ || !input_.empty();
}

void TcpClient::Disconnect() noexcept {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
    notify(TrafficEvent::Kind::Disconnect);
}

void TcpClient::discard_io_handler() noexcept {
    input_.clear();
    peer_closed_ = false;
}

void TcpClient::WriteDirect(const std::string& bytes) {
    if (fd_ < 0) fail("write on a closed connection");
    activity(Phase::Sending);
    size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(effective(ReadTimeout));
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll_or_cancel(&p, 1, ms_left(deadline)) <= 0 && Clock::now() >= deadline) fail("write time-out");
            continue;
        }
        fail(std::string("write failed: ") + std::strerror(errno));
    }
    // Traced only when the last byte has been handed over; a write that fails midway leaves an
    // Error event, though part of the bytes may have gone out.
    notify(TrafficEvent::Kind::Write, bytes);
}

// Makes one poll and at most one recv of up to 4096 bytes, so callers loop. Timeout also stands
// for an interrupted or empty recv and does not prove that wait_ms has passed.
TcpClient::Fill TcpClient::fill_once(int wait_ms, bool watch_cancel) {
    if (fd_ < 0 || peer_closed_) return Fill::Closed;
    if (input_.size() >= kInputBufferCap) return Fill::Full;
    pollfd p{fd_, POLLIN, 0};
    int rc;
    if (watch_cancel) {
        rc = poll_or_cancel(&p, 1, wait_ms);
    } else {
        do {
            rc = ::poll(&p, 1, wait_ms);
        } while (rc < 0 && errno == EINTR);
    }
    if (rc < 0) fail(std::string("poll failed: ") + std::strerror(errno));
    if (rc == 0) return Fill::Timeout;
    char buf[4096];
    const size_t room = std::min(sizeof buf, kInputBufferCap - input_.size());
    const ssize_t n = ::recv(fd_, buf, room, 0);
    if (n > 0) {
        input_.append(buf, static_cast<size_t>(n));
        notify(TrafficEvent::Kind::Receive, std::string(buf, static_cast<size_t>(n)));
        return Fill::Data;
    }
    if (n == 0) {
        peer_closed_ = true;
        notify(TrafficEvent::Kind::PeerClosed);
        return Fill::Closed;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Fill::Timeout;
    // A receive error ends the stream like a close instead of throwing, so bytes already in input_
    // stay readable.
    peer_closed_ = true;
    const std::string msg = std::string("receive failed: ") + std::strerror(errno);
    notify(TrafficEvent::Kind::Error, {}, msg);
    return Fill::Closed;
}

void TcpClient::ReadBytes(std::string& buffer, size_t count, bool append) {
    // Beyond the cap fill_once would keep returning Full and the loop below would never end.
    if (count > kInputBufferCap) fail("read of " + std::to_string(count) + " bytes exceeds the input buffer");
    const auto deadline = Clock::now() + std::chrono::milliseconds(effective(ReadTimeout));
    if (input_.size() < count) activity(Phase::Waiting);
    while (input_.size() < count) {
        if (fd_ < 0) fail("read on a closed connection");
        const Fill f = fill_once(ms_left(deadline));
        if (f == Fill::Closed) fail("connection closed by peer");
        if (f == Fill::Timeout && Clock::now() >= deadline) fail("read time-out");
    }
    // The caller's buffer changes only once count bytes are there; after a time-out the bytes
    // received so far wait in input_ for the next read.
    if (!append) buffer.clear();
    buffer.append(input_, 0, count);
    input_.erase(0, count);
}

// Tells of new bytes only: input that is already buffered does not make it true.
bool TcpClient::CheckForDataOnSource(int ms) {
    if (fd_ < 0) fail("not connected");
    if (ms > 0) activity(Phase::Waiting);
    const Fill f = fill_once(ms > 0 ? ms : 0);
    if (f == Fill::Closed) fail("connection closed by peer");
    // A close met while draining is kept in peer_closed_ and reported by the next call, so the
    // data found now still counts.
    if (f == Fill::Data) {
        // take what else is already there without waiting
        while (fill_once(0) == Fill::Data) {}
        return true;
    }
    return false;
}

// Unlike in Connected, unread input does not count: with 5 bytes buffered after a close was seen,
// Connected gives true while this throws if asked to. The probe can itself move bytes into input_.
void TcpClient::CheckForGracefulDisconnect(bool raise_exception) {
    bool closed = fd_ < 0;
    if (!closed && !peer_closed_) closed = fill_once(0) == Fill::Closed;
    if (!closed && peer_closed_) closed = true;
    if (closed && raise_exception) fail(fd_ < 0 ? "not connected" : "connection closed gracefully by peer");
}

}  // namespace st
