/*
 * Formats progress as short texts and keeps one live line on stderr while other output passes
 * above it. The ticker thread and the callers of out(), err() and status() share the line's state
 * under mutex_, which the functions ending in _locked expect to be held already. finish() stops
 * the drawing and joins the ticker, so whatever the render callback uses must stay alive until
 * then.
 */
#include "screen.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "signals.h"

namespace st::cli {

namespace {

constexpr const char* kErase = "\r\x1B[K";  // to the line's start, erase to its end

using std::chrono::milliseconds;

// "0.4 s", "9.9 s", "12 s", "2 min 05 s"
std::string duration_text(milliseconds ms, bool round_up) {
    // A deadline already passed gives a negative time, which counts as 0 and shows as "0.0 s".
    const long long total = std::max<long long>(ms.count(), 0);
    if (total < 10000) {
        // 9950 ms rounded up is 100 tenths, too many for this form, so it falls through to whole
        // seconds and shows "10 s"; rounded down it stays "9.9 s".
        const long long tenths = round_up ? (total + 99) / 100 : total / 100;
        if (tenths < 100) return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
    }
    const long long s = round_up ? (total + 999) / 1000 : total / 1000;
    if (s < 120) return std::to_string(s) + " s";
    const long long sec = s % 60;
    return std::to_string(s / 60) + " min " + (sec < 10 ? "0" : "") + std::to_string(sec) + " s";
}

}  // namespace

std::string progress_text(const Progress& p, Progress::Clock::time_point now) {
    std::string text = phase_text(p.phase);
    if (p.protocol != nullptr) text += std::string(", ") + p.protocol;
    if (p.tries > 0) text += ", try " + std::to_string(p.try_number) + "/" + std::to_string(p.tries);
    if (p.started != Progress::Clock::time_point{}) {
        text += ", " + duration_text(std::chrono::duration_cast<milliseconds>(now - p.started), false);
    }
    // The time left is rounded up, so "at most" never names less than what remains.
    if (p.latest_end != Progress::Clock::time_point{}) {
        text +=
            ", at most " + duration_text(std::chrono::duration_cast<milliseconds>(p.latest_end - now), true) + " left";
    }
    return text;
}

std::string site_progress_text(const SiteProgress& p) {
    std::string text = std::to_string(p.done) + "/" + std::to_string(p.total) + " done, " + std::to_string(p.running) +
                       " running, " + std::to_string(p.passed) + " passed, ";
    if (p.passed_with_warnings > 0) text += std::to_string(p.passed_with_warnings) + " passed with warnings, ";
    text += std::to_string(p.failed) + " failed";
    if (p.cancelled > 0) text += ", " + std::to_string(p.cancelled) + " cancelled";
    if (p.left) text += ", about " + duration_text(*p.left, true) + " left";
    return text;
}

std::string fit_to_width(std::string_view text, int columns) {
    if (columns <= 0) return {};
    size_t chars = 0;
    // The cut falls on a lead byte, so a UTF-8 character is never split: "aéb" at 2 columns stops
    // at the b, byte 3, and keeps both bytes of é.
    for (size_t i = 0; i < text.size(); ++i) {
        // count lead bytes only: one character, one column
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == static_cast<size_t>(columns)) return std::string(text.substr(0, i));
        ++chars;
    }
    return std::string(text);
}

Screen::Screen(const Console& console, Status status) : console_(console), mode_(status) {}

Screen::~Screen() { finish(); }

void Screen::out(std::string_view text) {
    const std::lock_guard lock(mutex_);
    // With stdout redirected, the text does not reach the screen, and the status line can stay as
    // it is.
    if (console_.out_is_terminal) erase_locked();
    console_.out << text << std::flush;
    if (console_.out_is_terminal) draw_locked();
}

void Screen::err(std::string_view text) {
    const std::lock_guard lock(mutex_);
    erase_locked();
    console_.err << text << std::flush;
    draw_locked();
}

void Screen::status(const std::string& text, const std::string& key) {
    const std::lock_guard lock(mutex_);
    // The ticker may have rendered a text just before finish() took the lock; without this check
    // it would bring the line back.
    if (finished_) return;
    if (mode_ == Status::Lines) {
        if (key != last_key_) console_.err << text << '\n' << std::flush;
        last_key_ = key;
    } else if (mode_ == Status::Line) {
        // one column spare: writing into the last column wraps on some terminals
        line_ = fit_to_width(text, std::max(console_.columns() - 1, 1));
        draw_locked();
    }
}

void Screen::finish() {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        erase_locked();
        line_.clear();
    }
    wake_.notify_all();
    // Joined after the lock is released, because the ticker needs mutex_ to wake and see
    // finished_. A second call, as from the destructor, finds nothing to join.
    if (ticker_.joinable()) ticker_.join();
}

void Screen::tick(std::function<std::pair<std::string, std::string>()> render, milliseconds period) {
    if (mode_ == Status::Off || ticker_.joinable()) return;
    ticker_ = std::thread([this, render = std::move(render), period] {
        for (;;) {
            {
                // a check that ends within one period never shows the line
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, period, [this] { return finished_; })) return;
            }
            // Called without mutex_ held, since status() locks it itself and a std::mutex cannot
            // be locked twice by one thread.
            const auto [text, key] = render();
            status(text, key);
        }
    });
}

void Screen::erase_locked() {
    if (!shown_) return;
    console_.err << kErase << std::flush;
    shown_ = false;
    note_status_line(false);
}

void Screen::draw_locked() {
    if (mode_ != Status::Line || finished_ || line_.empty()) return;
    // Erasing first keeps the tail of a longer previous line from showing behind a shorter one.
    console_.err << kErase << line_ << std::flush;
    shown_ = true;
    note_status_line(true);
}

}  // namespace st::cli
