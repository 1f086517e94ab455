/*
 * One thread repeats loop_once(): it decides whether to accept, sleeps in epoll until an event or
 * the nearest deadline, reads what arrived, sends what has come due and drops dead connections.
 * Bytes go from serve() to handle_input(), which finds the kind, feeds the address's device and
 * queues its replies with due times; deliver() moves due replies into an output buffer that
 * flush() sends. Code on this path marks a connection dead, and reap() erases it at the end of the
 * pass. mutex_ guards the stations, scenarios, counts and log shared with calling threads.
 * Addresses and the connection limit must be set before start().
 */
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "site.h"

namespace st::sim {

using Clock = std::chrono::steady_clock;

namespace {

// epoll tags: connections count up from kFirstConnection.
constexpr uint64_t kWakeTag = 0;
constexpr uint64_t kListenTag = 1;
constexpr uint64_t kFirstConnection = 2;
constexpr int kEventBatch = 64;
constexpr size_t kReadChunk = 4096;

std::string endpoint(uint32_t address, uint16_t port) { return address_text(address) + ":" + std::to_string(port); }

}  // namespace

// The three vectors run parallel to kinds_, so one kind index serves them all. A null device means
// "make it at the next bytes", which is how a scenario change or a fault takes hold.
struct Server::Station {
    std::vector<std::unique_ptr<Device>> devices;  // by kind, made when first reached
    std::vector<std::string> own;                  // by kind; empty: the site's scenario
    // Counts recognitions since the last reset_stats(), not open connections: a close does not
    // lower it.
    std::vector<int> connections;                  // by kind
};

struct Server::Listener {
    int fd = -1;
    uint32_t address = 0;
    std::string name;  // "address:port"
};

struct Server::Connection {
    uint64_t id = 0;
    int fd = -1;
    uint32_t address = 0;                // of the listener that took it
    // Points into a Listener. Listeners are held by unique_ptr and outlive the connections, so the
    // pointer stays good when listeners_ grows.
    const std::string* where = nullptr;  // the listener's name, for the log
    int kind = -1;                       // index into kinds_, -1 until recognised
    std::string prefix;
    // A reply waiting for its time. The queue is kept in order of `at`, so looking at its front is
    // enough to know what is due next.
    struct Due {
        Clock::time_point at;
        Reply reply;
    };
    std::deque<Due> pending;
    // The sum of the reply sizes in `pending`; it must change with every push, pop and clear, as
    // the output cap relies on it.
    size_t pending_bytes = 0;
    std::string out;
    bool writing = false;      // watched for room to write
    bool read_closed = false;  // the client shut down its side: answered, then closed
    // The event mask the epoll set holds for this socket. The initial value must match the mask
    // accept_ready() registers, or watch() would skip a change that is needed.
    uint32_t watched = EPOLLIN | EPOLLRDHUP;
    bool close_after_flush = false;
    bool dead = false;
    Clock::time_point last_activity = Clock::now();  // bytes in or out
    // Initialised from last_activity, so it must stay declared after it.
    Clock::time_point last_answer = last_activity;   // bytes out, or the accept

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (fd >= 0) ::close(fd);  // which also takes it out of the epoll set
    }
};

Server::Server(std::vector<DeviceKind> kinds) : kinds_(std::move(kinds)) {
    // The first scenario of a kind is its default, so each kind must bring at least one.
    for (const auto& k : kinds_) scenarios_.push_back(k.scenarios.front());
    received_.assign(kinds_.size(), {});
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    // Listeners have a set of their own, which enters the main set as a single entry. Pausing or
    // resuming accepts is then one epoll_ctl call, however many addresses are listened on.
    listen_epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0 || listen_epoll_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const std::string err = std::strerror(errno);
        // The destructor does not run when a constructor throws, so what was opened is closed
        // here. Descriptors never opened are still -1 and are skipped.
        for (int fd : {epoll_, listen_epoll_, wake_[0], wake_[1]}) {
            if (fd >= 0) ::close(fd);
        }
        throw std::runtime_error("simulator set-up failed: " + err);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_[0], &ev);
}

Server::~Server() {
    // The thread must be gone before the descriptors it waits on are closed.
    stop();
    for (auto& l : listeners_) ::close(l->fd);
    for (int fd : {epoll_, listen_epoll_, wake_[0], wake_[1]}) ::close(fd);
}

uint16_t Server::listen(const std::string& address, uint16_t port) { return listen_range(address, address, port); }

uint16_t Server::listen_range(const std::string& first, const std::string& last, uint16_t port) {
    if (running_) throw std::logic_error("listen after start");
    const AddressRange range = parse_address_range(first == last ? first : first + "-" + last);
    if (range.size() > kMaxRangeAddresses) {
        throw std::invalid_argument("range " + first + "-" + last + " has " + std::to_string(range.size()) +
                                    " addresses; at most " + std::to_string(kMaxRangeAddresses) + " per range");
    }
    // Sockets are collected here and reach listeners_ only when the whole range is bound, so a
    // failure at the last address leaves the server as it was.
    std::vector<std::unique_ptr<Listener>> bound;
    auto give_up = [&bound](const std::string& message) {
        for (auto& l : bound) ::close(l->fd);
        throw std::runtime_error(message);
    };
    for (uint64_t a = range.first; a <= range.last; ++a) {
        const auto address = static_cast<uint32_t>(a);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(address);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) give_up("cannot listen on " + endpoint(address, port) + ": " + std::strerror(errno));
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
            // Saved first, as close() may overwrite errno.
            const std::string err = std::strerror(errno);
            ::close(fd);
            give_up("cannot listen on " + endpoint(address, port) + ": " + err);
        }
        if (port == 0) {
            socklen_t len = sizeof addr;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
            port = ntohs(addr.sin_port);
        }
        auto l = std::make_unique<Listener>();
        l->fd = fd;
        l->address = address;
        l->name = endpoint(address, port);
        bound.push_back(std::move(l));
    }
    for (auto& l : bound) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The Listener itself does not move when its unique_ptr does, so this pointer still holds
        // after the push into listeners_.
        ev.data.ptr = l.get();
        ::epoll_ctl(listen_epoll_, EPOLL_CTL_ADD, l->fd, &ev);
        listeners_.push_back(std::move(l));
    }
    return port;
}

void Server::set_max_connections(size_t n) {
    if (running_) throw std::logic_error("set_max_connections after start");
    if (n < 1 || n > kMaxConnectionsLimit) {
        throw std::invalid_argument("connections at once must be 1 to " + std::to_string(kMaxConnectionsLimit));
    }
    max_connections_ = n;
}

void Server::start() {
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    ::pthread_setname_np(thread_.native_handle(), kThreadName);
}

// Ends the loop through the wake pipe and leaves the server ready for another start(). It joins
// the server thread, so it must not be called from that thread, for example from the log callback.
void Server::stop() {
    if (!running_) return;
    const char b = 'x';
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
    running_ = false;
    char drain[16];
    // A byte left in the pipe would end the next run on its first pass.
    while (::read(wake_[0], drain, sizeof drain) > 0) {}
    // Needs no lock: the thread that used the connections has been joined. Answers still waiting
    // are dropped with them.
    conns_.clear();
    // The flag and the epoll set must agree, or update_accepting() would see no change after a
    // restart and never add the listeners again.
    if (accepting_) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listen_epoll_, nullptr);
    accepting_ = false;
}

// kinds_ is const after construction, so this lookup needs no lock.
size_t Server::kind_index(const std::string& kind) const {
    for (size_t i = 0; i < kinds_.size(); ++i) {
        if (kinds_[i].name == kind) return i;
    }
    throw std::invalid_argument("unknown sensor kind '" + kind + "'");
}

void Server::check_scenario(size_t kind, const std::string& scenario) const {
    const auto& known = kinds_[kind].scenarios;
    if (std::find(known.begin(), known.end(), scenario) == known.end()) {
        throw std::invalid_argument("unknown scenario '" + scenario + "' for " + kinds_[kind].name);
    }
}

Server::Station& Server::station(uint32_t address) {
    auto& s = stations_[address];
    if (!s) {
        s = std::make_unique<Station>();
        s->devices.resize(kinds_.size());
        s->own.resize(kinds_.size());
        s->connections.assign(kinds_.size(), 0);
    }
    return *s;
}

Device& Server::device(Station& s, size_t kind) {
    // The scenario is read only when the device is made. Whoever changes it must therefore reset
    // the device, as the two setters do.
    if (!s.devices[kind]) s.devices[kind] = kinds_[kind].make(s.own[kind].empty() ? scenarios_[kind] : s.own[kind]);
    return *s.devices[kind];
}

void Server::set_scenario(const std::string& kind, const std::string& scenario) {
    const size_t k = kind_index(kind);
    check_scenario(k, scenario);
    std::lock_guard lock(mutex_);
    scenarios_[k] = scenario;
    for (auto& [address, s] : stations_) {
        // Addresses with a scenario of their own keep their device and its state.
        if (s->own[k].empty()) s->devices[k].reset();
    }
}

std::string Server::scenario(const std::string& kind) const {
    const size_t k = kind_index(kind);
    std::lock_guard lock(mutex_);
    return scenarios_[k];
}

void Server::set_address_scenario(const std::string& address, const std::string& kind, const std::string& scenario) {
    const auto a = parse_address(address);
    if (!a) throw std::invalid_argument("not an IPv4 address: '" + address + "'");
    // Targets are found and checked before anything changes, so a call that raises has no effect.
    // With kinds knowing {ok, slow} and {ok}, "*" with "slow" selects just the first.
    std::vector<size_t> targets;
    if (kind == "*") {
        for (size_t k = 0; k < kinds_.size(); ++k) {
            const auto& known = kinds_[k].scenarios;
            if (std::find(known.begin(), known.end(), scenario) != known.end()) targets.push_back(k);
        }
        if (targets.empty()) throw std::invalid_argument("no sensor kind has a scenario '" + scenario + "'");
    } else {
        targets.push_back(kind_index(kind));
        check_scenario(targets.back(), scenario);
    }
    std::lock_guard lock(mutex_);
    // Makes the station if needed, so a scenario can be set before the address is first reached.
    Station& s = station(*a);
    for (size_t k : targets) {
        s.own[k] = scenario;
        s.devices[k].reset();
    }
}

// An address that does not parse, or has no station yet, gives the site's scenario; an unknown
// kind raises.
std::string Server::scenario_at(const std::string& address, const std::string& kind) const {
    const size_t k = kind_index(kind);
    const auto a = parse_address(address);
    std::lock_guard lock(mutex_);
    const auto it = a ? stations_.find(*a) : stations_.end();
    if (it == stations_.end() || it->second->own[k].empty()) return scenarios_[k];
    return it->second->own[k];
}

// An unknown kind counts as 0 here, whereas connections_at() raises for it.
int Server::connections(const std::string& kind) const {
    size_t k = 0;
    try {
        k = kind_index(kind);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    int sum = 0;
    for (const auto& [address, s] : stations_) sum += s->connections[k];
    return sum;
}

int Server::connections_at(const std::string& address, const std::string& kind) const {
    const size_t k = kind_index(kind);
    const auto a = parse_address(address);
    std::lock_guard lock(mutex_);
    const auto it = a ? stations_.find(*a) : stations_.end();
    return it == stations_.end() ? 0 : it->second->connections[k];
}

std::string Server::received(const std::string& kind) const {
    for (size_t k = 0; k < kinds_.size(); ++k) {
        if (kinds_[k].name != kind) continue;
        std::lock_guard lock(mutex_);
        return received_[k];
    }
    return {};
}

int Server::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

// Clears counts and recordings only; devices, scenarios and open connections carry on.
void Server::reset_stats() {
    std::lock_guard lock(mutex_);
    for (auto& [address, s] : stations_) std::fill(s->connections.begin(), s->connections.end(), 0);
    for (auto& r : received_) r.clear();
    faults_ = 0;
}

bool Server::wait_for_connections(const std::string& kind, int count, int timeout_ms) const {
    const size_t k = kind_index(kind);
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so connections recognised before the call count and
    // may satisfy it at once.
    return stats_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        int sum = 0;
        for (const auto& [address, s] : stations_) sum += s->connections[k];
        return sum >= count;
    });
}

// The callback runs with mutex_ held, and the mutex is not recursive: a callback that calls a
// method taking the lock, such as faults(), would deadlock.
void Server::set_log(std::function<void(const std::string&)> log) {
    std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

void Server::log(const std::string& line) {
    if (!log_) return;
    try {
        log_(line);
    } catch (const std::exception&) {
        // the log is only a view of the traffic; serving goes on without it
    }
}

// Finds the kind if it is not known yet, then passes the bytes to the device and queues its
// answers. The lock is held throughout, so devices are never entered by two threads at once.
void Server::handle_input(Connection& c, const char* data, size_t n) {
    std::vector<Reply> replies;
    std::lock_guard lock(mutex_);
    std::string_view in(data, n);
    Station& s = station(c.address);
    if (c.kind < 0) {
        c.prefix.append(data, std::min(n, kMaxPrefixBytes - std::min(kMaxPrefixBytes, c.prefix.size())));
        bool any_maybe = false;
        // The first kind to say Yes wins, so the order of kinds_ matters when two could claim the
        // same bytes. A Maybe keeps the connection waiting for more.
        for (size_t i = 0; i < kinds_.size() && c.kind < 0; ++i) {
            const Claim claim = kinds_[i].claim(c.prefix);
            if (claim == Claim::Yes) c.kind = static_cast<int>(i);
            if (claim == Claim::Maybe) any_maybe = true;
        }
        if (c.kind < 0) {
            if (!any_maybe || c.prefix.size() >= kMaxPrefixBytes) {
                log(*c.where + ": unrecognised request, closing");
                c.dead = true;
            }
            return;
        }
        const auto k = static_cast<size_t>(c.kind);
        ++s.connections[k];
        stats_changed_.notify_all();
        log(*c.where + ": connection recognised as " + kinds_[k].name + " (" +
            (s.own[k].empty() ? scenarios_[k] : s.own[k]) + ")");
        // The device hears of the connection before its first bytes, and then gets the whole
        // prefix, including what arrived in earlier reads.
        device(s, k).on_connect();
        in = c.prefix;
    }
    const auto k = static_cast<size_t>(c.kind);
    auto& rec = received_[k];
    // Records only what still fits: with 1048570 bytes held and 10 arriving, 6 are kept. The inner
    // min keeps the unsigned subtraction from wrapping.
    rec.append(in.substr(0, std::min(in.size(), kMaxRecorded - std::min(kMaxRecorded, rec.size()))));
    device(s, k).on_bytes(in, replies);
    c.prefix.clear();

    if (c.close_after_flush) return;  // the device hangs up: later answers are never sent
    const auto now = Clock::now();
    // A reply never overtakes an earlier one. Delays of 100, 20 and 300 ms queued together on an
    // empty queue come due at 100, 100 and 300 ms; delays count from now, not from the previous
    // reply.
    auto at = c.pending.empty() ? now : std::max(now, c.pending.back().at);
    for (auto& r : replies) {
        at = std::max(at, now + std::chrono::milliseconds(std::max(0, r.delay_ms)));
        // The size is added before the reply is moved from, when it can still be read.
        c.pending_bytes += r.bytes.size();
        c.pending.push_back({at, std::move(r)});
    }
    // A client that keeps asking a slow device piles up answers: past the
    // cap the connection goes, as a flood of output would.
    if (c.pending_bytes + c.out.size() > kMaxPendingOutput) {
        log(*c.where + ": answers of " + kinds_[k].name + " beyond " + std::to_string(kMaxPendingOutput) +
            " bytes wait unread, closing");
        c.dead = true;
    }
}

// Runs for each live connection on every pass, since replies come due and idle limits expire
// without any socket event.
void Server::deliver(Connection& c) {
    const auto now = Clock::now();
    while (!c.pending.empty() && c.pending.front().at <= now && !c.close_after_flush) {
        auto& due = c.pending.front();
        c.out += due.reply.bytes;
        c.pending_bytes -= due.reply.bytes.size();
        const bool last = due.reply.close_after;
        c.pending.pop_front();
        if (last) {
            // what would follow is never sent: dropped, so nothing more comes due
            c.close_after_flush = true;
            c.pending.clear();
            c.pending_bytes = 0;
        }
    }
    if (c.out.size() > kMaxPendingOutput) c.dead = true;
    flush(c);
    if (c.close_after_flush && c.out.empty()) c.dead = true;
    // a client that has said all it will say gets its answers, then the end
    if (c.read_closed && c.pending.empty() && c.out.empty()) c.dead = true;
    // A connection with a reply still pending is not idle, however long the delay. `now` was read
    // before flush(), so a send just made gives a difference of zero or less and the connection
    // stays.
    if (c.pending.empty() && now - idle_since(c) > idle_limit()) c.dead = true;
}

// While slots are short, bytes that bring no answer do not count: a
// request that never completes ends like silence.
Clock::time_point Server::idle_since(const Connection& c) const {
    return conns_.size() >= max_connections_ ? c.last_answer : c.last_activity;
}

std::chrono::milliseconds Server::idle_limit() const {
    // Both idle functions switch as soon as the slots fill. A connection accepted 10 s ago that
    // trickled bytes 100 ms ago but got no answer is then 10 s idle against a 500 ms limit, and
    // goes on this pass.
    return std::chrono::milliseconds(conns_.size() >= max_connections_ ? kBusyIdleCloseMs : kIdleCloseMs);
}

void Server::watch(Connection& c) {
    // After end of input the socket stays readable, and with nothing to send it stays writable;
    // watching for either then would wake the loop without pause.
    const uint32_t want = (c.read_closed ? 0u : EPOLLIN | EPOLLRDHUP) | (c.writing ? EPOLLOUT : 0u);
    if (want == c.watched) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = c.id;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
    c.watched = want;
}

void Server::flush(Connection& c) {
    while (!c.out.empty() && !c.dead) {
        // MSG_NOSIGNAL turns a write to a broken connection into an error here instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            c.last_activity = c.last_answer = Clock::now();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            c.dead = true;
        }
    }
    // What the socket would not take stays in `out`, and EPOLLOUT brings the loop back when there
    // is room.
    c.writing = !c.out.empty() && !c.dead;
    watch(c);
}

// Called after the exception has left handle_input() or deliver(), so any lock taken there is
// already released and can be taken here.
void Server::fault(Connection& c, const char* what) {
    std::lock_guard lock(mutex_);
    ++faults_;
    std::string who = "connection";
    if (c.kind >= 0) {
        const auto k = static_cast<size_t>(c.kind);
        who = kinds_[k].name;
        // its state may be half changed: the next connection meets a new one
        auto it = stations_.find(c.address);
        if (it != stations_.end()) it->second->devices[k].reset();
    }
    log(*c.where + ": " + who + " failed (" + what + "), closing");
    c.dead = true;
}

void Server::serve(Connection& c, uint32_t events) {
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        char buf[kReadChunk];
        // One read per event, at most 4096 bytes. The set is level-triggered, so a rest is
        // reported again on the next pass and one busy client does not hold up the others.
        // Hang-ups and errors also come here, as recv() tells which it was.
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.last_activity = Clock::now();
            handle_input(c, buf, static_cast<size_t>(n));
        } else if (n == 0) {
            // a shutdown of the client's side, or its close: what is due
            // is still sent (a send to a closed socket ends it)
            c.read_closed = true;
            watch(c);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.dead = true;
        }
    }
    if ((events & EPOLLOUT) && !c.dead) flush(c);
}

void Server::update_accepting() {
    // Dead connections count until reap() erases them. The time check keeps the listeners out
    // during the rest after a failed accept.
    const bool want = conns_.size() < max_connections_ && Clock::now() >= accept_resume_;
    if (want == accepting_) return;
    // While every slot is taken, newcomers wait in the listen queues until
    // one frees up: the listener set leaves the loop's set meanwhile.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenTag;
    ::epoll_ctl(epoll_, want ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listen_epoll_, &ev);
    accepting_ = want;
}

void Server::accept_ready() {
    epoll_event ready[kEventBatch];
    const int n = ::epoll_wait(listen_epoll_, ready, kEventBatch, 0);
    for (int i = 0; i < n; ++i) {
        const auto* l = static_cast<const Listener*>(ready[i].data.ptr);
        while (conns_.size() < max_connections_) {  // take waiting connections while there is room
            // Made before the accept, so running out of memory here cannot leave an accepted
            // descriptor without an owner.
            auto c = std::make_unique<Connection>();
            const int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    std::lock_guard lock(mutex_);
                    log(l->name + ": cannot accept (" + std::strerror(errno) + "), retrying shortly");
                    // Takes effect at the next update_accepting(), which removes the listener set
                    // until then; otherwise the connection still queued would wake the loop at
                    // once.
                    accept_resume_ = Clock::now() + std::chrono::milliseconds(kAcceptRetryMs);
                    return;
                }
                if (errno == EINTR || errno == ECONNABORTED) continue;
                break;  // nothing waits (or the client left)
            }
            // Small answers go out when they are due instead of being held back to be joined with
            // later ones.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The offset keeps clear of the two fixed tags: the first connection gets 2. Ids are
            // not reused, so an event cannot be taken for a newer connection, as it could with
            // descriptor numbers.
            const uint64_t id = kFirstConnection + next_conn_id_++;
            c->id = id;
            c->fd = fd;
            c->address = l->address;
            c->where = &l->name;
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = c->id;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) continue;  // dropped: closes it
            conns_.emplace(id, std::move(c));
        }
    }
}

int Server::next_timeout_ms() const {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    // Slots are free but accepting rests: wake when the rest is over.
    if (!accepting_ && conns_.size() < max_connections_) next = accept_resume_;
    for (const auto& [id, c] : conns_) {
        if (!c->pending.empty() && !c->close_after_flush) {
            next = std::min(next, c->pending.front().at);
        } else {
            // deliver() closes only past the limit, not at it, hence the extra millisecond: a
            // limit of 60000 ms wakes the loop at 60001.
            next = std::min(next, idle_since(*c) + idle_limit() + std::chrono::milliseconds(1));
        }
    }
    if (next == Clock::time_point::max()) return -1;  // nothing is due: sleep until an event
    if (next <= now) return 0;
    // Rounded up: 2.3 ms becomes 3. Rounding down would wake the loop early and then have it spin
    // with a timeout of 0 until the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Erasing waits until both loops of the pass are done, so references and iterators into conns_
// stay valid while connections are served.
void Server::reap() {
    for (auto it = conns_.begin(); it != conns_.end();) {
        Connection& c = *it->second;
        if (!c.dead) {
            ++it;
            continue;
        }
        if (c.kind >= 0) {
            std::lock_guard lock(mutex_);
            log(*c.where + ": connection of " + kinds_[static_cast<size_t>(c.kind)].name + " closed");
        }
        it = conns_.erase(it);
    }
}

void Server::loop_once() {
    // Comes first because the last reap() may have freed slots, and next_timeout_ms() relies on
    // accepting_ being up to date.
    update_accepting();
    epoll_event events[kEventBatch];
    const int n = ::epoll_wait(epoll_, events, kEventBatch, next_timeout_ms());
    if (n < 0 && errno != EINTR) {
        // the loop's own set is broken: nothing could be served any more
        std::lock_guard lock(mutex_);
        ++faults_;
        log(std::string("server stopped: epoll_wait: ") + std::strerror(errno));
        // Ends run(), but running_ stays true, so stop() still joins the thread.
        looping_ = false;
        return;
    }
    for (int i = 0; i < n; ++i) {
        const uint64_t tag = events[i].data.u64;
        if (tag == kWakeTag) {
            looping_ = false;
            // Returns at once; the rest of the batch is not served.
            return;
        }
        if (tag == kListenTag) {
            accept_ready();
            continue;
        }
        const auto it = conns_.find(tag);
        if (it == conns_.end()) continue;
        // An exception is caught per connection, so the others in the batch still get their turn.
        try {
            serve(*it->second, events[i].events);
        } catch (const std::exception& e) {
            fault(*it->second, e.what());
        }
    }
    for (auto& [id, c] : conns_) {
        if (c->dead) continue;
        try {
            deliver(*c);
        } catch (const std::exception& e) {
            fault(*c, e.what());
        }
    }
    reap();
}

void Server::run() {
    looping_ = true;
    while (looping_) {
        try {
            loop_once();
        } catch (const std::exception& e) {
            // Outside any one connection (out of memory, say): reported, and
            // the loop goes on with what it has.
            std::lock_guard lock(mutex_);
            ++faults_;
            log(std::string("server error: ") + e.what());
        }
    }
}

}  // namespace st::sim
