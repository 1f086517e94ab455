/*
 * Starts a program with fork and exec and moves its bytes on the caller's own thread. The
 * constructor prepares the descriptors and forks; after that, bytes move only when a wait method
 * calls pump, which polls output, error and input together, so a program that prints while it is
 * being fed does not block against the test. A closed descriptor is marked by -1, and once both
 * output streams are closed the waits turn to reap. The exit status can be collected from the
 * system once, so reap keeps it in status_, which also tells the other methods that the pid must
 * no longer be signalled.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace st::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there; false once the other end is closed (EOF, or EIO on
// a pseudo-terminal whose last writer is gone).
bool drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing more for now. This ends the loop only because the constructor made the
        // descriptor non-blocking; otherwise the read would block and no deadline could be kept.
        if (n < 0 && errno == EAGAIN) return true;
        return false;
    }
}

// Both ends are close-on-exec: the program keeps just the copies that dup2 puts on 0, 1 and 2. A
// write end left open in some other child would hold back the end of file that pump waits for.
void make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

// Leaves -1 behind, so a second call does nothing and the descriptor's number, which the system
// may hand out again, is never closed twice.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// An exit code passes through as it is; a signal becomes 128 plus its number, so SIGKILL (9) gives
// 137.
int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The child's side, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(char* const* argv, int in_fd, int out_fd, int err_fd, bool terminal, rlim_t file_limit,
                             bool file_size_signal) {
    // Only a session leader without a terminal can acquire a controlling one, so setsid has to
    // come before TIOCSCTTY.
    if (terminal) {
        ::setsid();
        ::ioctl(out_fd, TIOCSCTTY, 0);
    }
    ::dup2(in_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    // Exec resets handlers by itself, but an ignored signal stays ignored and the blocked mask is
    // inherited, so both are set back here.
    for (const int sig : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (file_limit != RLIM_INFINITY) {
        // Has to follow the reset above, which would undo it. Ignored, the signal no longer ends
        // the program: a write past the limit fails with EFBIG instead.
        if (!file_size_signal) ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{file_limit, file_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execvp(argv[0], argv);
    ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& options) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (options.input) {
        // a socket rather than a pipe: a program that ends without reading
        // all of it must not raise SIGPIPE in the test (MSG_NOSIGNAL)
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) throw std::runtime_error("socketpair");
        input_ = *options.input;
    } else {
        // in[1] stays -1 on this path, so in_ is -1 as well and pump has nothing to feed.
        in[0] = ::open(options.input_file.c_str(), O_RDONLY | O_CLOEXEC);
    }
    const bool terminal = options.terminal_columns.has_value();
    if (terminal) {
        // Raw mode switches output processing off: a newline from the program arrives as one byte,
        // not as carriage return and newline.
        termios raw{};
        cfmakeraw(&raw);
        winsize size{};
        size.ws_col = static_cast<unsigned short>(*options.terminal_columns);
        size.ws_row = 24;
        if (::openpty(&out[0], &out[1], nullptr, &raw, &size) != 0) throw std::runtime_error("openpty");
        ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
    } else {
        // With out_fd given, out_ stays -1 and out_text_ empty; the error pipe alone then shows
        // when the program ends.
        if (options.out_fd < 0) make_pipe(out);
        make_pipe(err);
    }
    // Built before the fork, because the child must not allocate memory before exec. argv points
    // into these strings, so argv_text must not change once the pointers are taken.
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        const int child_out = options.out_fd >= 0 ? options.out_fd : out[1];
        exec_child(argv.data(), in[0], child_out, terminal ? out[1] : err[1], terminal, options.file_size_limit,
                   options.file_size_signal);
    }
    // The parent has to drop its copies of the child's ends. While it held a write end itself,
    // reading would never reach end of file and wait_exit would run to its deadline.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    out_ = out[0];
    err_ = err[0];
    in_ = in[1];
    for (const int fd : {in_, out_, err_}) {
        if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    // With an empty input there is nothing to send, and closing at once lets the program read end
    // of file.
    if (in_ >= 0 && input_.empty()) close_fd(in_);
}

ChildProcess::~ChildProcess() {
    // Once the status is collected the pid may belong to another process, so only a child not yet
    // reaped is killed.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

bool ChildProcess::pump(int wait_ms) {
    if (out_ < 0 && err_ < 0) return false;
    // poll passes over negative descriptors, so closed streams can keep their places and the
    // indexes stay fixed.
    pollfd p[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
    // A time-out or an interrupted poll counts as still running; the callers look at their own
    // deadlines.
    if (::poll(p, 3, wait_ms) <= 0) return true;
    if (out_ >= 0 && p[0].revents != 0 && !drain(out_, out_text_)) close_fd(out_);
    if (err_ >= 0 && p[1].revents != 0 && !drain(err_, err_text_)) close_fd(err_);
    if (in_ >= 0 && p[2].revents != 0) {
        // The socket may take only a part. If 4096 of 10000 bytes went out, the next call goes on
        // at offset 4096.
        const ssize_t n = ::send(in_, input_.data() + input_written_, input_.size() - input_written_, MSG_NOSIGNAL);
        if (n > 0) input_written_ += static_cast<size_t>(n);
        // written, or the program no longer reads: its status says why
        if (input_written_ == input_.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) close_fd(in_);
    }
    return true;
}

bool ChildProcess::reap(bool block) {
    if (status_) return true;
    int wait_status = 0;
    if (::waitpid(pid_, &wait_status, block ? 0 : WNOHANG) != pid_) return false;
    status_ = status_of(wait_status);
    return true;
}

bool ChildProcess::wait_for_output(const std::string& text, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Searches what has been collected so far before waiting, so text that arrived during an
    // earlier call is found even with a time-out of 0. The turn that closes the streams still
    // returns true from pump, so the last bytes are searched too.
    while (out_text_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !pump(static_cast<int>(left))) return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait_exit(int timeout_ms, const std::function<void()>& while_running) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // its streams closed: it has ended
    while (out_ >= 0 || err_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Streams can stay open after the program has ended, for example in a process it started,
        // so the deadline takes one look without blocking.
        if (left <= 0) return reap(false) ? status_ : std::nullopt;
        // Short slices keep while_running going when the program is silent: with 120 ms left, the
        // waits are about 50, 50 and 20 ms.
        pump(static_cast<int>(std::min<long long>(left, 50)));
        if (while_running) while_running();
    }
    reap(true);
    return status_;
}

int ChildProcess::finish(int timeout_ms, const std::function<void()>& while_running) {
    if (const auto status = wait_exit(timeout_ms, while_running)) return *status;
    ::kill(pid_, SIGKILL);
    reap(true);
    return status_.value_or(-1);
}

}  // namespace st::testing
