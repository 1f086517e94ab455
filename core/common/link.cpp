/*
 * Runs a request and its answer over a transport: open, pause, write, then read until a cutter
 * settles what the bytes amount to. A Link must be opened before send, and receive then alternates
 * between the cutter and read_some, while failed completes a fault with the evidence. Bytes beyond
 * a complete frame wait in pending_ and begin the next reception; open drops them. exchange
 * strings the three steps together on a Link of its own.
 */
#include "common/link.h"

#include <algorithm>
#include <thread>

#include "common/cancel.h"

namespace st {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The line time of `chars` characters, rounded up to whole milliseconds.
int line_ms(double chars, int char_time_us) { return static_cast<int>((chars * char_time_us + 999) / 1000); }

}  // namespace

// A reception with this cutter yields no frame: it ends in a fault, and the caller finds the
// answer in Reception::received.
FrameCut never_complete(std::string_view) { return FrameCut::incomplete(); }

StepResult Link::open(const Timing& timing) {
    throw_if_cancelled();  // a cancelled test opens no connection
    pending_.clear();
    return transport_.open(timing.connect_ms);
}

StepResult Link::send(std::string_view request, const Timing& timing) {
    if (timing.settle_ms > 0) sleep_or_cancel(timing.settle_ms);
    // At 1042 us a character, a gap of 3.5 characters is 3647 us, which line_ms rounds up to 4 ms.
    // A transport that reports no character time skips the wait.
    if (const int char_us = transport_.char_time_us(); char_us > 0 && timing.frame_gap_chars > 0) {
        sleep_or_cancel(line_ms(timing.frame_gap_chars, char_us));
    }
    // Taken after the pauses, so they use up none of the time for writing. The write gets at least
    // one second, even when the timing row holds zeros.
    const auto deadline = SteadyClock::now() + milliseconds(std::max({timing.answer_ms, timing.connect_ms, 1000}));
    return transport_.write(request, deadline);
}

Fault foreign_answer(const Transport& transport, std::string_view answer) {
    if (!reads_as_text(answer)) return {};
    Fault fault = Fault::invalid(FaultCode::NotThisKind, 0, answer);
    fault.endpoint = transport.target().text();
    return fault;
}

Reception Link::failed(Reception& r, Fault fault) {
    // The bytes are copied out while r still owns them; the move in the return hands them on to
    // the caller.
    fault.first_bytes = r.received.substr(0, Fault::kFirstBytes);
    fault.endpoint = transport_.target().text();
    r.fault = std::move(fault);
    return std::move(r);
}

Reception Link::receive(const FrameCutter& cut, const Timing& timing) {
    const auto start = SteadyClock::now();
    auto answer_deadline = start + milliseconds(timing.answer_ms);
    if (timing.quiet_ms > 0) sleep_until_or_cancel(start + milliseconds(timing.quiet_ms));
    // a serial line: bytes come one character time apart
    const int char_us = transport_.char_time_us();
    // At 1042 us a character, 3.5 characters give 4 ms, so the 20 ms floor wins; at 33333 us they
    // give 117 ms, which is used. A limit set in the timing row is kept as it is.
    const int between_bytes_ms = char_us > 0 && timing.between_bytes_ms == 0
                                     ? std::max(kSerialAnswerGapMs, line_ms(3.5, char_us))
                                     : timing.between_bytes_ms;

    Reception r;
    // Bytes left from the last frame go to the cutter before any read, so a second frame that is
    // already here returns at once. The clear is needed because a moved-from string has no
    // specified content.
    r.received = std::move(pending_);
    pending_.clear();
    auto last_byte = SteadyClock::now();
    for (;;) {
        const FrameCut verdict = cut(r.received);
        if (verdict.state == FrameCut::State::Complete) {
            const size_t length = std::min(verdict.length, r.received.size());
            // The tail must be saved before resize cuts it off.
            pending_ = r.received.substr(length);
            r.received.resize(length);
            r.frame = r.received;
            return r;
        }
        if (verdict.state == FrameCut::State::Invalid) {
            Fault fault = Fault::invalid(verdict.code, verdict.number);
            fault.detail = verdict.detail;
            return failed(r, std::move(fault));
        }
        // Checked after the cutter, so a frame that exactly fills the limit still counts. It also
        // keeps the room offered to read_some above zero.
        if (r.received.size() >= timing.max_answer_bytes) return failed(r, Fault::invalid(FaultCode::TooLong));
        const int limit = r.received.empty() ? timing.first_byte_ms : between_bytes_ms;
        // With 1000 ms for the answer and 50 ms between bytes, a byte at 980 ms leaves time until
        // 1000, not 1030.
        const auto deadline = std::min(answer_deadline, last_byte + milliseconds(limit));
        const size_t before = r.received.size();
        switch (transport_.read_some(r.received, timing.max_answer_bytes - r.received.size(), deadline)) {
            case ReadState::Data:
                last_byte = SteadyClock::now();
                // Ten bytes at 1042 us move the answer deadline on by 10.42 ms; without a
                // character time it stays put.
                answer_deadline += microseconds(static_cast<long long>(r.received.size() - before) * char_us);
                continue;
            case ReadState::Timeout:
                // A timeout reported before the deadline is no verdict yet, so the wait is taken
                // up again.
                if (SteadyClock::now() < deadline) continue;
                if (!r.received.empty()) return failed(r, {LinkStatus::TimedOut});
                // the first byte was waited for after the quiet time, within the answer time
                return failed(
                    r, {LinkStatus::Silent, {}, std::min(timing.answer_ms, timing.quiet_ms + timing.first_byte_ms)});
            case ReadState::Closed:
                if (verdict.complete_at_close) {
                    r.frame = r.received;
                    return r;
                }
                // no byte can come any more; some devices are given the
                // whole answer time all the same, as they always were
                if (timing.sit_out_hang_up) sleep_until_or_cancel(answer_deadline);
                return failed(r, {LinkStatus::HungUp});
            case ReadState::Broken:
                // a device that hangs up on a request it has not read
                // resets the connection: a hang-up all the same
                if (timing.sit_out_hang_up) sleep_until_or_cancel(answer_deadline);
                return failed(r, {LinkStatus::Broken});
        }
    }
}

// The local Link closes the transport on every way out, a Cancelled exception included.
Reception exchange(Transport& transport, std::string_view request, const FrameCutter& cut, const Timing& timing) {
    Link link(transport);
    StepResult step = link.open(timing);
    if (step.ok()) step = link.send(request, timing);
    if (!step.ok()) {
        Reception r;
        r.fault = std::move(step);
        return r;
    }
    return link.receive(cut, timing);
}

void exact_wait_ms(int ms) {
    if (ms <= 0) return;
    using namespace std::chrono;
    const auto until = SteadyClock::now() + milliseconds(ms);
    // sleep to within the scheduler's slack, then spin only the rest
    constexpr auto kSpin = microseconds(300);
    for (;;) {
        const auto left = until - SteadyClock::now();
        // For 5 ms the thread sleeps about 4.7 ms and spins the rest. Oversleeping makes the
        // remainder negative, which ends the loop too.
        if (left <= kSpin) break;
        std::this_thread::sleep_for(left - kSpin);
    }
    // The sleep itself is not interrupted, so a cancellation raised meanwhile takes effect here,
    // before the spin.
    throw_if_cancelled();
    while (SteadyClock::now() < until) {}
}

}  // namespace st
