#pragma once
// A program of the project (or one on PATH) on a child process, as the
// tests start it: its standard output and error read through pipes (or one
// pseudo-terminal) with deadlines, its input given or a file, and the
// signals it gets with their default dispositions and nothing blocked,
// whatever the test program set. Killed if the test leaves it running.
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace st::testing {

struct ChildOptions {
    // Both streams on one pseudo-terminal of this many columns (stdout then
    // holds both) instead of two pipes.
    std::optional<int> terminal_columns;
    // Standard output goes to this descriptor instead of a pipe.
    int out_fd = -1;
    // Written to standard input (while the output is read), which is then
    // closed; without it the input is /dev/null.
    std::optional<std::string> input;
    // Without `input`: standard input opened from this file (/dev/zero, an
    // input without end) instead of /dev/null.
    std::string input_file = "/dev/null";
    // RLIMIT_FSIZE for the child, with SIGXFSZ ignored: a full disk.
    rlim_t file_size_limit = RLIM_INFINITY;
    // With the limit above, SIGXFSZ left at its default instead, as
    // `prlimit --fsize` leaves it: the program must ignore it itself.
    bool file_size_signal = false;
};

class ChildProcess {
public:
    // The program by its path, or a name looked up on PATH.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig);

    // Reads until `text` appears on stdout (true), or until the deadline or
    // the end of the program (false).
    bool wait_for_output(const std::string& text, int timeout_ms);
    // Reads until the program ends, at most timeout_ms; then its status:
    // the exit status, or 128 + the signal that ended it. Empty while it
    // still runs. `while_running` is called whenever output arrived, and
    // at least every 50 ms.
    std::optional<int> wait_exit(int timeout_ms, const std::function<void()>& while_running = {});
    // Waits as wait_exit does, then kills a program still running; its
    // status in any case.
    int finish(int timeout_ms, const std::function<void()>& while_running = {});

    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

private:
    bool pump(int wait_ms);
    bool reap(bool block);

    pid_t pid_ = -1;
    int in_ = -1;  // until the input is written
    std::string input_;
    size_t input_written_ = 0;
    int out_ = -1;  // stdout, or the terminal
    int err_ = -1;
    std::string out_text_;
    std::string err_text_;
    std::optional<int> status_;
};

}  // namespace st::testing
