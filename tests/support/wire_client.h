#pragma once
// A blocking client for tests that talk to a peer byte by byte (the
// simulator, the fake peers): the TCP transport with a read that waits for
// an exact count. Failures raise IoError, so a test states what must work.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/tcp_transport.h"

namespace st::testing {

class WireClient {
public:
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    int connect_timeout_ms = 5000;
    int read_timeout_ms = 3000;

    // Opens the connection; raises IoError when refused or too slow.
    void connect();
    void disconnect() noexcept { transport_.close(); }
    // Open, or received bytes still wait to be read.
    bool connected();
    // Raises IoError when not every byte went out.
    void write(std::string_view bytes);
    // Appends exactly `count` bytes to `into`; raises IoError when the peer
    // closed first or read_timeout_ms passed.
    void read(std::string& into, size_t count);

private:
    TcpTransport transport_;
    std::string input_;
    bool peer_closed_ = false;
};

}  // namespace st::testing
