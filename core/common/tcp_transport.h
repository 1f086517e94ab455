#pragma once
// The TCP transport: one IPv4 connection at a time over a non-blocking
// socket; every wait is a poll with a deadline that also watches the
// calling thread's cancellation.
#include "common/transport.h"

namespace st {

class TcpTransport final : public Transport {
public:
    TcpTransport() = default;
    ~TcpTransport() override;

    bool is_open() const noexcept override { return fd_ >= 0; }

protected:
    StepResult do_open(int timeout_ms) override;
    StepResult do_write(std::string_view bytes, SteadyClock::time_point deadline) override;
    ReadState do_read_some(std::string& into, size_t room, SteadyClock::time_point deadline,
                           std::string& error) override;
    void do_close() noexcept override;

private:
    StepResult connect_failed(LinkStatus status, const std::string& detail, int fd);

    int fd_ = -1;
};

}  // namespace st
