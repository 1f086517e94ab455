#pragma once
// The TCP client shared by all sensor links: one connection at a time, used
// only by the running test. Blocking calls, each bounded by a deadline.
// Errors are IoError exceptions; the links decide which ones they catch.
// Every wait also ends with Cancelled when the thread's test is cancelled
// (common/cancel.h).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/progress.h"
#include "common/transport.h"

namespace st {

class TcpClient {
public:
    // Bytes kept in the input buffer at most. Reading from the socket stops
    // there, so a device that floods the connection cannot grow memory.
    static constexpr size_t kInputBufferCap = 64 * 1024;
    // Upper bound for waits whose time-out is 0 (meaning "none set").
    static constexpr int kDefaultWaitCapMs = 60000;

    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    std::string Host;
    int Port = 0;
    int ConnectTimeout = 0;  // ms; 0 = the default cap
    int ReadTimeout = 2000;  // ms; a blocking read waits at most this long

    void set_observer(TrafficObserver observer) { observer_ = std::move(observer); }
    // Told when the client starts connecting, sending or waiting for bytes
    // (for the progress of the running test); repeats are not filtered.
    void set_activity_observer(std::function<void(Phase)> observer) { activity_ = std::move(observer); }

    // Opens the connection to Host:Port; raises IoError when refused or
    // when ConnectTimeout passes. Starts with empty buffers.
    void Connect();
    // True while open (or while received bytes still wait after the peer
    // closed). Never raises.
    bool Connected() noexcept;
    // Closes; never raises.
    void Disconnect() noexcept;
    // Drops the I/O state (buffers) so the next Connect starts clean.
    void discard_io_handler() noexcept;
    // The end of every byte-stream exchange: close, then drop the I/O state.
    void disconnect_and_discard() noexcept {
        Disconnect();
        discard_io_handler();
    }
    // Closes the socket of a connection left open.
    void SocketClose() noexcept { Disconnect(); }

    void InputBufferClear() { input_.clear(); }
    bool InputBufferIsEmpty() const { return input_.empty(); }
    size_t InputBufferSize() const { return input_.size(); }

    // Sends all bytes at once; raises on a broken connection.
    void WriteDirect(const std::string& bytes);
    // Blocks until `count` bytes are buffered (at most ReadTimeout), then
    // moves them to `buffer` (appended, or replacing it when append is
    // false). Raises IoError on time-out or when the peer closed first.
    // A count of InputBufferSize() takes what is buffered without waiting.
    void ReadBytes(std::string& buffer, size_t count, bool append = true);
    // Waits at most `ms` for bytes and moves them into the input buffer.
    // Returns whether bytes came; raises when the connection is broken or
    // was closed by the peer.
    bool CheckForDataOnSource(int ms);
    // Raises IoError if the connection is not open or the peer closed it.
    void CheckForGracefulDisconnect(bool raise_exception = true);

private:
    enum class Fill { Data, Timeout, Closed, Full };
    // One poll of at most wait_ms, then one recv. Raises Cancelled when the
    // thread's test is cancelled (unless watch_cancel is false).
    Fill fill_once(int wait_ms, bool watch_cancel = true);
    void activity(Phase phase) noexcept;
    void notify(TrafficEvent::Kind kind, std::string data = {}, std::string message = {}) noexcept;
    [[noreturn]] void fail(const std::string& message);

    int fd_ = -1;
    bool peer_closed_ = false;
    std::string input_;
    TrafficObserver observer_;
    std::function<void(Phase)> activity_;
};

}  // namespace st
