#pragma once
// The link layer every sensor kind uses: a connection on a transport, a
// request, and an answer received until the kind's pure frame cutter says
// it is complete or cannot become one, under the kind's timing row.
//
// Each kind gives three things and no receive loop: its request bytes, its
// frame cutter (a pure function of the bytes received so far) and its
// Timing. Results are values; a cancelled test leaves by Cancelled, with the
// connection closed.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/transport.h"

namespace st {

// What the bytes received so far amount to.
struct FrameCut {
    enum class State { Incomplete, Complete, Invalid };
    State state = State::Incomplete;
    size_t length = 0;                 // Complete: the frame is the first `length` bytes
    FaultCode code = FaultCode::None;  // Invalid: why (FaultCode::BadCrc, FaultCode::ForeignUnit)
    int number = 0;                    // Invalid: the Modbus exception code, the HTTP status
    std::string detail;                // Invalid: more about why, where the code alone does not say it
    // Incomplete: the peer's close ends the frame here (an answer that runs
    // until the device hangs up, as a web page without a length does)
    bool complete_at_close = false;

    static FrameCut incomplete() { return {}; }
    static FrameCut complete(size_t length) { return {State::Complete, length, FaultCode::None, 0, {}, false}; }
    static FrameCut invalid(FaultCode code, int number = 0, std::string detail = {}) {
        return {State::Invalid, 0, code, number, std::move(detail), false};
    }
    static FrameCut until_close() { return {State::Incomplete, 0, FaultCode::None, 0, {}, true}; }
};
// Looks at the bytes received so far; never at more than it is given.
using FrameCutter = std::function<FrameCut(std::string_view received)>;

// A cutter for answers without an end of their own: the answer is whatever
// came when the line fell quiet (Timing::between_bytes_ms).
FrameCut never_complete(std::string_view received);

// The kind's timing row. Every wait of a reception is bounded by the
// answer deadline (answer_ms after the reception began) and, in addition,
// by the first-byte or between-bytes limit.
struct Timing {
    int connect_ms = 0;                   // opening the connection
    int settle_ms = 0;                    // pause after the stale input was dropped, before the request goes out
    int quiet_ms = 0;                     // fixed wait after the request before the first read (part of answer_ms)
    int first_byte_ms = 0;                // longest wait for the first byte
    int between_bytes_ms = 0;             // longest silence once the answer has begun (0: take what is there)
    int answer_ms = 0;                    // the whole answer, from the start of the reception
    bool sit_out_hang_up = false;         // a device that hangs up early costs the whole answer time
    size_t max_answer_bytes = 64 * 1024;  // more without a complete frame: Invalid ("too long")
    // On a serial line (a transport with a character time): the silence the
    // line keeps before a request, in character times (Modbus RTU: 3.5, the
    // gap that ends the frame before). A silence that ends an answer
    // (between_bytes_ms 0) lasts at least kSerialAnswerGapMs there, and the
    // answer time grows by the line time of the bytes that came.
    double frame_gap_chars = 0;
};

// On a serial line, the shortest silence that ends an answer read as "what
// is there": USB serial adapters hand bytes on in bursts up to 16 ms apart.
inline constexpr int kSerialAnswerGapMs = 20;
// The silence before a Modbus RTU request, in character times.
inline constexpr double kModbusRtuGapChars = 3.5;

struct Reception {
    std::string frame;     // ok: the complete frame
    std::string received;  // every byte this reception took (the frame and what came before its end)
    Fault fault;           // why no frame came (its first bytes are the first received)
    bool ok() const { return fault.ok(); }
};

// A connection to one device for one or more request/answer steps. Bytes
// that came after a complete frame stay for the next reception on the same
// connection; opening a connection starts with none, so nothing left over
// from an earlier exchange can pass for an answer.
class Link {
public:
    explicit Link(Transport& transport) : transport_(transport) {}
    ~Link() { transport_.close(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    StepResult open(const Timing& timing);
    // Waits timing.settle_ms, then writes the request.
    StepResult send(std::string_view request, const Timing& timing);
    Reception receive(const FrameCutter& cut, const Timing& timing);
    void close() noexcept { transport_.close(); }
    bool is_open() const noexcept { return transport_.is_open(); }
    Transport& transport() { return transport_; }

private:
    Reception failed(Reception& r, Fault fault);

    Transport& transport_;
    std::string pending_;  // received after the last frame
};

// One whole exchange on a connection of its own: open, send, receive,
// close. A failed open or send is reported as the reception's status.
Reception exchange(Transport& transport, std::string_view request, const FrameCutter& cut, const Timing& timing);

// The fault of an answer that came whole but is text of another device or
// service (reads_as_text: a setup console, a web page), from the
// transport's target: NotThisKind. No fault for anything else; the kind's
// own rules judge that.
Fault foreign_answer(const Transport& transport, std::string_view answer);

// Sleeps `ms` on the calling thread's cancellation; exact to within a
// fraction of a millisecond (the last fraction is spun).
void exact_wait_ms(int ms);

}  // namespace st
