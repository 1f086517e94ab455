/*
 * Supplies the socket half of a transport: the public methods of Transport check the state, then
 * call the do_ functions here. do_open makes a non-blocking socket and stores it in fd_ only once
 * the connection stands; do_write and do_read_some then work on fd_ until a deadline, and do_close
 * gives it up. fd_ is -1 whenever no connection is held, which is what is_open() tests. Connect
 * and ConnectFailed are traced here, the other events in the base class.
 */
#include "common/tcp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/cancel.h"
#include "common/poll_wait.h"

namespace st {

std::unique_ptr<Transport> make_tcp_transport() { return std::make_unique<TcpTransport>(); }

TcpTransport::~TcpTransport() {
    if (fd_ >= 0) ::close(fd_);
}

// Takes over fd and closes it; -1 means no socket was made yet. fd_ is not touched, so the
// transport stays closed.
StepResult TcpTransport::connect_failed(LinkStatus status, const std::string& detail, int fd) {
    if (fd >= 0) ::close(fd);
    trace(TrafficEvent::Kind::ConnectFailed, {}, detail);
    return {status, detail};
}

StepResult TcpTransport::do_open(int timeout_ms) {
    const Target& to = target();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (to.port < 1 || to.port > 65535) return connect_failed(LinkStatus::ConnectFailed, "invalid port", -1);
    addr.sin_port = htons(static_cast<uint16_t>(to.port));
    // The entries hold IPv4 addresses; a name would need a lookup that no
    // deadline bounds.
    if (::inet_pton(AF_INET, to.host.c_str(), &addr.sin_addr) != 1) {
        return connect_failed(LinkStatus::ConnectFailed, "not an IPv4 address", -1);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return connect_failed(LinkStatus::ConnectFailed, std::strerror(errno), -1);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = rc == 0 ? 0 : errno;
    // A non-blocking connect normally reports EINPROGRESS. The socket turns writable when the
    // attempt ends, well or badly, and SO_ERROR then tells which.
    if (rc != 0 && err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        try {
            rc = poll_or_cancel(&p, 1, timeout_ms);
        } catch (const Cancelled&) {
            // fd is still only a local here, so it must be closed before the exception leaves.
            connect_failed(LinkStatus::ConnectFailed, "cancelled", fd);
            throw;
        }
        if (rc == 0) return connect_failed(LinkStatus::ConnectTimedOut, "connect time-out", fd);
        err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (rc < 0) err = errno;
    }
    if (err != 0) {
        return connect_failed(err == ECONNREFUSED ? LinkStatus::Refused : LinkStatus::ConnectFailed, std::strerror(err),
                              fd);
    }
    fd_ = fd;
    trace(TrafficEvent::Kind::Connect);
    return {};
}

StepResult TcpTransport::do_write(std::string_view bytes, SteadyClock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part: of 10000 bytes it may accept 6000, and the next round offers
        // the other 4000. MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error
        // instead of a SIGPIPE signal.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (SteadyClock::now() >= deadline) return {LinkStatus::WriteFailed, "write time-out"};
            pollfd p{fd_, POLLOUT, 0};
            // The result needs no check: the loop tries send again, and the deadline test above
            // ends it if the socket is still full.
            poll_or_cancel(&p, 1, ms_until(deadline));
            continue;
        }
        return {LinkStatus::WriteFailed, std::strerror(errno)};
    }
    return {};
}

ReadState TcpTransport::do_read_some(std::string& into, size_t room, SteadyClock::time_point deadline,
                                     std::string& error) {
    pollfd p{fd_, POLLIN, 0};
    const int rc = poll_or_cancel(&p, 1, ms_until(deadline));
    if (rc < 0) {
        error = std::strerror(errno);
        return ReadState::Broken;
    }
    if (rc == 0) return ReadState::Timeout;
    char buf[4096];
    // The caller's room limits the read, so `into` grows by at most that much. A room of 0 would
    // make recv return 0 and look like a close; read_some() returns before that.
    const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, room), 0);
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        return ReadState::Data;
    }
    if (n == 0) return ReadState::Closed;
    // Readiness can prove false, so Timeout may be returned before the deadline has passed.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReadState::Timeout;
    error = std::strerror(errno);
    return ReadState::Broken;
}

void TcpTransport::do_close() noexcept {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Makes is_open() false, so neither a second close() nor the destructor closes a descriptor
    // number the system may have reused.
    fd_ = -1;
}

}  // namespace st
