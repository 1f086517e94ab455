#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace st::sim {

using Clock = std::chrono::steady_clock;

struct Server::Connection {
    int fd = -1;
    int kind = -1;  // index into device_kinds(), -1 until recognised
    std::string prefix;
    struct Due {
        Clock::time_point at;
        Reply reply;
    };
    std::deque<Due> pending;
    std::string out;
    bool close_after_flush = false;
    bool dead = false;
    Clock::time_point last_activity = Clock::now();
};

Server::Server() {
    const auto& kinds = device_kinds();
    for (const auto& k : kinds) {
        devices_.push_back(k.make(k.scenarios.front()));
        scenarios_.push_back(k.scenarios.front());
    }
    connections_.assign(kinds.size(), 0);
    received_.assign(kinds.size(), {});
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
}

Server::~Server() {
    stop();
    for (int fd : listeners_) ::close(fd);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

uint16_t Server::listen(const std::string& address, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        const std::string err = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + err);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    listeners_.push_back(fd);
    return ntohs(addr.sin_port);
}

void Server::start() {
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void Server::stop() {
    if (!running_) return;
    const char b = 'x';
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
    running_ = false;
    for (auto& c : conns_) ::close(c->fd);
    conns_.clear();
}

void Server::set_scenario(const std::string& kind, const std::string& scenario) {
    const auto& kinds = device_kinds();
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i].name != kind) continue;
        if (std::find(kinds[i].scenarios.begin(), kinds[i].scenarios.end(), scenario) == kinds[i].scenarios.end()) {
            throw std::invalid_argument("unknown scenario '" + scenario + "' for " + kind);
        }
        auto device = kinds[i].make(scenario);
        std::lock_guard lock(mutex_);
        devices_[i] = std::move(device);
        scenarios_[i] = scenario;
        return;
    }
    throw std::invalid_argument("unknown sensor kind '" + kind + "'");
}

std::string Server::scenario(const std::string& kind) const {
    const auto& kinds = device_kinds();
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i].name == kind) return scenarios_[i];
    }
    return {};
}

int Server::connections(const std::string& kind) const {
    const auto& kinds = device_kinds();
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i].name == kind) return connections_[i];
    }
    return 0;
}

std::string Server::received(const std::string& kind) const {
    const auto& kinds = device_kinds();
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i].name == kind) return received_[i];
    }
    return {};
}

void Server::reset_stats() {
    std::lock_guard lock(mutex_);
    std::fill(connections_.begin(), connections_.end(), 0);
    for (auto& r : received_) r.clear();
}

void Server::set_log(std::function<void(const std::string&)> log) {
    std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

void Server::log(const std::string& line) {
    // called with mutex_ held
    if (log_) log_(line);
}

void Server::handle_input(Connection& c, const char* data, size_t n) {
    const auto& kinds = device_kinds();
    std::vector<Reply> replies;
    std::lock_guard lock(mutex_);
    std::string_view in(data, n);
    if (c.kind < 0) {
        c.prefix.append(data, std::min(n, kMaxPrefixBytes - std::min(kMaxPrefixBytes, c.prefix.size())));
        bool any_maybe = false;
        for (size_t i = 0; i < kinds.size() && c.kind < 0; ++i) {
            const Claim claim = kinds[i].claim(c.prefix);
            if (claim == Claim::Yes) c.kind = static_cast<int>(i);
            if (claim == Claim::Maybe) any_maybe = true;
        }
        if (c.kind < 0) {
            if (!any_maybe || c.prefix.size() >= kMaxPrefixBytes) {
                log("unrecognised request, closing");
                c.dead = true;
            }
            return;
        }
        ++connections_[static_cast<size_t>(c.kind)];
        log("connection recognised as " + kinds[static_cast<size_t>(c.kind)].name + " (" +
            scenarios_[static_cast<size_t>(c.kind)] + ")");
        devices_[static_cast<size_t>(c.kind)]->on_connect();
        in = c.prefix;
    }
    auto& rec = received_[static_cast<size_t>(c.kind)];
    rec.append(in.substr(0, std::min(in.size(), kMaxRecorded - std::min(kMaxRecorded, rec.size()))));
    devices_[static_cast<size_t>(c.kind)]->on_bytes(in, replies);
    if (c.kind >= 0 && !c.prefix.empty()) c.prefix.clear();

    auto at = Clock::now();
    if (!c.pending.empty()) at = std::max(at, c.pending.back().at);
    for (auto& r : replies) {
        at = std::max(at, Clock::now() + std::chrono::milliseconds(std::max(0, r.delay_ms)));
        c.pending.push_back({at, std::move(r)});
    }
}

void Server::run() {
    const auto& kinds = device_kinds();
    for (;;) {
        const auto now = Clock::now();
        int timeout = 1000;
        for (auto& c : conns_) {
            if (!c->pending.empty()) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c->pending.front().at - now).count();
                timeout = std::clamp<int>(static_cast<int>(ms), 0, timeout);
            }
        }
        // While every slot is taken, newcomers wait in the listen queue
        // until one frees up (the listeners are not polled meanwhile).
        const bool full = conns_.size() >= kMaxConnections;
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        for (int l : listeners_) fds.push_back({full ? -1 : l, POLLIN, 0});
        for (auto& c : conns_) {
            fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        }
        const int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;  // stop()

        for (size_t i = 0; i < listeners_.size(); ++i) {
            if (!(fds[1 + i].revents & POLLIN)) continue;
            while (conns_.size() < kMaxConnections) {  // take waiting connections while there is room
                const int fd = ::accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto c = std::make_unique<Connection>();
                c->fd = fd;
                conns_.push_back(std::move(c));
            }
        }

        const size_t first_conn = 1 + listeners_.size();
        for (size_t i = 0; i < conns_.size() && first_conn + i < fds.size(); ++i) {
            Connection& c = *conns_[i];
            if (c.fd != fds[first_conn + i].fd) continue;
            const short ev = fds[first_conn + i].revents;
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n > 0) {
                    c.last_activity = Clock::now();
                    handle_input(c, buf, static_cast<size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    c.dead = true;
                }
            }
        }

        // move replies that are due into the output, then write
        const auto t = Clock::now();
        for (auto& cp : conns_) {
            Connection& c = *cp;
            while (!c.pending.empty() && c.pending.front().at <= t && !c.close_after_flush) {
                c.out += c.pending.front().reply.bytes;
                if (c.pending.front().reply.close_after) c.close_after_flush = true;
                c.pending.pop_front();
            }
            if (c.out.size() > kMaxPendingOutput) c.dead = true;
            while (!c.out.empty() && !c.dead) {
                const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    c.out.erase(0, static_cast<size_t>(n));
                    c.last_activity = t;
                } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    break;
                } else {
                    c.dead = true;
                }
            }
            if (c.close_after_flush && c.out.empty()) c.dead = true;
            if (c.pending.empty() && t - c.last_activity > std::chrono::milliseconds(kIdleCloseMs)) c.dead = true;
        }
        for (auto it = conns_.begin(); it != conns_.end();) {
            if ((*it)->dead) {
                ::close((*it)->fd);
                if ((*it)->kind >= 0) {
                    std::lock_guard lock(mutex_);
                    log("connection of " + kinds[static_cast<size_t>((*it)->kind)].name + " closed");
                }
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace st::sim
