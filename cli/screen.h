#pragma once
// The command-line tool's two output streams, and the live status line at
// the bottom of a terminal.
//
// stdout carries the report; the status line lives on stderr and only on a
// terminal (or when asked for). Report text and trace lines are written
// above it: the line is erased, the text written, the line drawn again, so
// the screen never shows a status line in the middle of the report. When
// the work ends, the line is erased and leaves nothing behind.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/progress.h"
#include "engine/site_run.h"

namespace st::cli {

// Where the output goes and what it is.
struct Console {
    std::ostream& out;
    std::ostream& err;
    bool out_is_terminal = false;
    bool err_is_terminal = false;
    // Width of the terminal on stderr, asked again before every redraw.
    std::function<int()> columns = [] { return 80; };
};

// "waiting for answer, try 2/4, 3.2 s, at most 41 s left"
std::string progress_text(const Progress& progress, Progress::Clock::time_point now);
// "12/500 done, 64 running, 11 passed, 1 failed, about 38 s left"
std::string site_progress_text(const SiteProgress& progress);
// Cut to fit `columns` (counted in characters), so the line never wraps:
// a wrapped line could not be erased with one carriage return.
std::string fit_to_width(std::string_view text, int columns);

class Screen {
public:
    enum class Status { Off, Line, Lines };  // Lines: one line per change, for a file
    Screen(const Console& console, Status status);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Writes text (whole lines) to stdout or stderr, above the status line.
    void out(std::string_view text);
    void err(std::string_view text);
    // Shows `text` as the status line; in Lines mode writes it as a line
    // when `key` differs from the last one written.
    void status(const std::string& text, const std::string& key);
    // Erases the status line for good (also stops the ticker).
    void finish();

    // Redraws the status line from `render` every `period` until finish().
    void tick(std::function<std::pair<std::string, std::string>()> render,
              std::chrono::milliseconds period = std::chrono::milliseconds(250));

    const Console& console() const { return console_; }
    bool status_on() const { return mode_ != Status::Off; }

private:
    void erase_locked();
    void draw_locked();

    const Console& console_;
    Status mode_;
    std::mutex mutex_;
    std::string line_;    // the status text shown (Line mode)
    bool shown_ = false;  // drawn on the terminal now
    bool finished_ = false;
    std::string last_key_;  // Lines mode
    std::condition_variable wake_;
    std::thread ticker_;
};

}  // namespace st::cli
