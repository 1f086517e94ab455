/*
 * Runs one TCP connection on a non-blocking socket and makes each step wait no longer than its
 * caller allows. Opening creates a socket and an event object tied to it; connecting, sending and
 * receiving then share that event, and each of them waits on it through wait_or_cancel(), which
 * can also end the wait by throwing Cancelled. Reading the recorded network events resets the
 * event, so it has to follow each successful wait, or the next wait would return at once. A failed
 * open and a close both end in drop_socket(), which puts the object back in its unopened state,
 * ready for another open.
 */
#include "common/winsock_transport.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "common/cancel.h"
#include "common/event_wait.h"

namespace st {

std::unique_ptr<Transport> make_tcp_transport() { return std::make_unique<WinsockTransport>(); }

std::string winsock_error_text(int code) {
    switch (code) {
        case WSAECONNREFUSED: return "Connection refused";
        case WSAECONNRESET: return "Connection reset by peer";
        case WSAECONNABORTED: return "Software caused connection abort";
        case WSAETIMEDOUT: return "Connection timed out";
        case WSAENETUNREACH: return "Network is unreachable";
        case WSAEHOSTUNREACH: return "No route to host";
        case WSAENETDOWN: return "Network is down";
        case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
        case WSAENOBUFS: return "No buffer space available";
        case WSAEMFILE: return "Too many open files";
        case WSAESHUTDOWN: return "Cannot send after transport endpoint shutdown";
        case WSAENOTCONN: return "Transport endpoint is not connected";
        default: break;
    }
    // Codes without fixed words are looked up in the system. The message ends in a full stop and a
    // line break, which are cut so that the text fits inside a longer line; if the lookup yields
    // nothing, the number itself is given, as in "Winsock error 12345".
    char text[256] = {};
    const DWORD n =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                         MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    std::string said(text, n);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) said.pop_back();
    return said.empty() ? "Winsock error " + std::to_string(code) : said;
}

// A failed start-up is only remembered here; do_open() reports it as a failed connection, so
// constructing the transport does not throw for it.
WinsockTransport::WinsockTransport() : socket_(INVALID_SOCKET) {
    WSADATA data{};
    winsock_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// The socket goes before WSACleanup(), which ends the use of Winsock. The cleanup must balance a
// successful WSAStartup(), hence the test.
WinsockTransport::~WinsockTransport() {
    drop_socket();
    if (winsock_) ::WSACleanup();
}

// May be called in any state, also halfway through an open or twice in a row: each handle is
// closed only if it is held, and is then reset so that it cannot be closed again.
void WinsockTransport::drop_socket() noexcept {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    if (event_ != nullptr) ::WSACloseEvent(event_);
    socket_ = INVALID_SOCKET;
    event_ = nullptr;
    open_ = false;
}

// Every failed open leaves through here, so no half-made socket stays behind and each failure
// appears once in the trace.
StepResult WinsockTransport::connect_failed(LinkStatus status, const std::string& detail) {
    drop_socket();
    trace(TrafficEvent::Kind::ConnectFailed, {}, detail);
    return {status, detail};
}

StepResult WinsockTransport::do_open(int timeout_ms) {
    const Target& to = target();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The range is checked before the cast to 16 bits, which would otherwise turn 65537 into port
    // 1.
    if (to.port < 1 || to.port > 65535) return connect_failed(LinkStatus::ConnectFailed, "invalid port");
    addr.sin_port = htons(static_cast<u_short>(to.port));
    // The entries hold IPv4 addresses; a name would need a lookup that no
    // deadline bounds.
    if (::inet_pton(AF_INET, to.host.c_str(), &addr.sin_addr) != 1) {
        return connect_failed(LinkStatus::ConnectFailed, "not an IPv4 address");
    }
    if (!winsock_) return connect_failed(LinkStatus::ConnectFailed, "Winsock is not available");
    socket_ = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket_ == INVALID_SOCKET)
        return connect_failed(LinkStatus::ConnectFailed, winsock_error_text(::WSAGetLastError()));
    event_ = ::WSACreateEvent();
    // the event also makes the socket non-blocking
    if (event_ == WSA_INVALID_EVENT ||
        ::WSAEventSelect(socket_, event_, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        if (event_ == WSA_INVALID_EVENT) event_ = nullptr;
        // The error text is built before connect_failed() runs, since closing the handles in there
        // could overwrite the last Winsock error.
        return connect_failed(LinkStatus::ConnectFailed, winsock_error_text(::WSAGetLastError()));
    }
    // Small requests are sent at once instead of being held back to be joined with later bytes.
    // The result is ignored because the connection works without the option.
    const BOOL one = TRUE;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

    int err = ::connect(socket_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
        // The value -1 means that there is no outcome yet. Each round waits only for what is left
        // until the one deadline, so other events cannot stretch the time-out; FD_CONNECT brings
        // the outcome, 0 for connected.
        for (err = -1; err == -1;) {
            bool signalled = false;
            try {
                signalled = wait_or_cancel(event_, ms_until(deadline));
            } catch (const Cancelled&) {
                // Cancelling drops the socket and traces the failure before the exception goes on,
                // so the transport is left closed.
                connect_failed(LinkStatus::ConnectFailed, "cancelled");
                throw;
            }
            if (!signalled) return connect_failed(LinkStatus::ConnectTimedOut, "connect time-out");
            WSANETWORKEVENTS events{};
            if (::WSAEnumNetworkEvents(socket_, event_, &events) != 0)
                err = ::WSAGetLastError();
            else if ((events.lNetworkEvents & FD_CONNECT) != 0)
                err = events.iErrorCode[FD_CONNECT_BIT];
        }
    }
    if (err != 0) {
        return connect_failed(err == WSAECONNREFUSED ? LinkStatus::Refused : LinkStatus::ConnectFailed,
                              winsock_error_text(err));
    }
    open_ = true;
    trace(TrafficEvent::Kind::Connect);
    return {};
}

StepResult WinsockTransport::do_write(std::string_view bytes, SteadyClock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send() takes an int, so a piece is at most 1 MiB: 2.5 MiB needs at least three calls. It
        // may also accept less than it was offered, and `sent` then marks where to go on.
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, 1 << 20));
        const int n = ::send(socket_, bytes.data() + sent, chunk, 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        const int err = ::WSAGetLastError();
        // When the wait runs out, send() is tried once more before the deadline test ends the
        // write. The event may also have been set by arriving bytes; taking that record here loses
        // nothing, because do_read_some() calls recv() before it waits.
        if (n < 0 && err == WSAEWOULDBLOCK) {
            if (SteadyClock::now() >= deadline) return {LinkStatus::WriteFailed, "write time-out"};
            // FD_WRITE is recorded once the send that would block can go on
            if (wait_or_cancel(event_, ms_until(deadline))) {
                WSANETWORKEVENTS events{};
                ::WSAEnumNetworkEvents(socket_, event_, &events);
            }
            continue;
        }
        return {LinkStatus::WriteFailed, winsock_error_text(err)};
    }
    return {};
}

// Returns after the first successful recv(), with at most 4096 bytes even if `room` is larger, so
// callers loop until they have enough. Because recv() comes before the wait, bytes already there
// are delivered even when the deadline has passed.
ReadState WinsockTransport::do_read_some(std::string& into, size_t room, SteadyClock::time_point deadline,
                                         std::string& error) {
    for (;;) {
        char buf[4096];
        const int n = ::recv(socket_, buf, static_cast<int>(std::min(sizeof buf, room)), 0);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            return ReadState::Data;
        }
        if (n == 0) return ReadState::Closed;
        const int err = ::WSAGetLastError();
        if (err != WSAEWOULDBLOCK) {
            error = winsock_error_text(err);
            return ReadState::Broken;
        }
        // the recv() that would block re-enabled FD_READ: bytes or the
        // peer's close from now on set the event
        if (!wait_or_cancel(event_, ms_until(deadline))) return ReadState::Timeout;
        WSANETWORKEVENTS events{};
        ::WSAEnumNetworkEvents(socket_, event_, &events);  // resets the event
    }
}

void WinsockTransport::do_close() noexcept {
    // Both directions are shut down before the handle is closed. The destructor and failed opens
    // skip this step and only release the handles.
    if (socket_ != INVALID_SOCKET) ::shutdown(socket_, SD_BOTH);
    drop_socket();
}

}  // namespace st
