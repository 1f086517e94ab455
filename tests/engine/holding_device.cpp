/*
 * Runs a loopback TCP server for tests that answers a request only after a set delay. One thread
 * polls the listener, a stop pipe and the open connections, and it also counts accepted and
 * overlapping connections. The constructor has the port listening before that thread starts, and
 * the destructor stops and joins it before closing anything. The connection list therefore needs
 * no lock, while the recorded requests are read from other threads under the mutex.
 */
#include "holding_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace st::testing {

using Clock = std::chrono::steady_clock;

HoldingDevice::HoldingDevice(int hold_ms, std::string answer, SharedCount* shared)
    : hold_ms_(hold_ms), answer_(std::move(answer)), shared_(shared) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        throw std::runtime_error("holding device cannot listen");
    }
    // The port was left zero for bind, so the kernel picked a free one; read it back here.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

HoldingDevice::~HoldingDevice() {
    const char b = 'x';
    (void)!::write(stop_pipe_[1], &b, 1);
    thread_.join();
    while (!conns_.empty()) close_conn(conns_.size() - 1);
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::vector<std::string> HoldingDevice::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void HoldingDevice::close_conn(size_t i) {
    ::close(conns_[i].fd);
    conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(i));
    if (shared_ != nullptr) --shared_->open;
}

void HoldingDevice::run() {
    for (;;) {
        std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        int timeout = -1;
        const auto now = Clock::now();
        for (const auto& c : conns_) {
            fds.push_back({c.fd, POLLIN, 0});
            if (c.request_seen && !c.answered) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.answer_at - now).count();
                // An overdue answer gives 0, because a negative timeout would make poll wait
                // forever. With 300 ms and 120 ms left on two connections, the timeout becomes
                // 120.
                const int ms = static_cast<int>(std::max<long long>(left, 0));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
        if (fds[1].revents) return;

        // answers that are due
        for (auto& c : conns_) {
            if (c.request_seen && !c.answered && Clock::now() >= c.answer_at) {
                (void)!::send(c.fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                c.answered = true;
            }
        }
        // input and closes; connections accepted below are not in `fds`
        for (size_t i = conns_.size(); i-- > 0;) {
            // Slots 0 and 1 are the listener and the stop pipe, so connection i sits at i + 2.
            // Going backwards keeps that true: erasing an entry shifts only those already handled.
            if (fds[i + 2].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(conns_[i].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                close_conn(i);
                continue;
            }
            Conn& c = conns_[i];
            c.input.append(buf, static_cast<size_t>(n));
            // Searching all the input so far finds a carriage return even when the request arrives
            // in pieces. Only the first one starts the delay, so each connection gets at most one
            // answer.
            if (!c.request_seen && c.input.find('\r') != std::string::npos) {
                c.request_seen = true;
                c.answer_at = Clock::now() + std::chrono::milliseconds(hold_ms_);
                const std::lock_guard lock(mutex_);
                requests_.push_back(c.input);
            }
        }
        if (fds[0].revents) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted_;
            for (const auto& c : conns_) {
                // A peer may have closed without run() having read it yet; asking now keeps such a
                // connection from counting as an overlap.
                pollfd p{c.fd, POLLRDHUP, 0};
                ::poll(&p, 1, 0);
                if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) ++overlaps_;
            }
            conns_.push_back({fd, {}});
            if (shared_ != nullptr) {
                const int open = ++shared_->open;
                int seen = shared_->max_open.load();
                // A failed exchange reloads seen, so the loop ends once the stored maximum is at
                // least open.
                while (open > seen && !shared_->max_open.compare_exchange_weak(seen, open)) {}
            }
        }
    }
}

}  // namespace st::testing
