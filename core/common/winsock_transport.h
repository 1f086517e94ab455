#pragma once
// The TCP transport on Windows: one IPv4 connection at a time over a
// non-blocking Winsock socket. Its network events set an event object;
// every wait is WaitForMultipleObjects() on that event and the calling
// thread's cancellation, with a deadline. An operation is always tried
// before a wait, and the wait starts only after it would block: Winsock
// records the next event then, so none is missed.
#include <cstdint>

#include "common/transport.h"

namespace st {

class WinsockTransport final : public Transport {
public:
    WinsockTransport();
    ~WinsockTransport() override;

    bool is_open() const noexcept override { return open_; }

protected:
    StepResult do_open(int timeout_ms) override;
    StepResult do_write(std::string_view bytes, SteadyClock::time_point deadline) override;
    ReadState do_read_some(std::string& into, size_t room, SteadyClock::time_point deadline,
                           std::string& error) override;
    void do_close() noexcept override;

private:
    StepResult connect_failed(LinkStatus status, const std::string& detail);
    void drop_socket() noexcept;

    std::uintptr_t socket_;  // a SOCKET
    void* event_ = nullptr;  // a WSAEVENT
    bool open_ = false;
    bool winsock_ = false;  // WSAStartup() succeeded
};

// The text of a Winsock error code, in English words as on POSIX.
std::string winsock_error_text(int code);

}  // namespace st
