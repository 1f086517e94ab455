#include "cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace st::cli::testing {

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
        if (n < 0 && errno == EAGAIN) return true;
        return false;
    }
}

}  // namespace

Seams quick_seams(int converter_port) {
    Seams s;
    s.prepare = [](TestContext& ctx) { ctx.pause_hook = [](int32_t) {}; };
    if (converter_port > 0) s.converter_http_port = converter_port;
    return s;
}

Result run_cli(const std::vector<std::string>& args, Streams streams, const Seams& seams) {
    std::ostringstream out, err;
    // on a terminal both streams go to the one screen
    const Console console{out, streams.terminal ? out : err, streams.terminal, streams.terminal,
                          [c = streams.columns] { return c; }};
    Result r;
    r.status = run(args, console, seams);
    r.out = out.str();
    r.err = err.str();
    return r;
}

Result run_program(const std::vector<std::string>& args, Wiring wiring,
                   const std::function<void(pid_t, const std::string&)>& while_running, int columns) {
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    int master = -1, slave = -1;
    if (wiring == Wiring::Pipes) {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    } else {
        termios raw{};
        cfmakeraw(&raw);
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 24;
        if (::openpty(&master, &slave, nullptr, &raw, &size) != 0) throw std::runtime_error("openpty");
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    std::vector<std::string> argv_text = {SENSORTEST_CLI_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // only async-signal-safe calls from here to exec
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        if (wiring == Wiring::Pipes) {
            ::dup2(out_pipe[1], STDOUT_FILENO);
            ::dup2(err_pipe[1], STDERR_FILENO);
        } else {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, STDOUT_FILENO);
            ::dup2(slave, STDERR_FILENO);
        }
        // the default dispositions, whatever the test program set
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result r;
    std::vector<int> fds;
    if (wiring == Wiring::Pipes) {
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        fds = {out_pipe[0], err_pipe[0]};
    } else {
        ::close(slave);
        fds = {master};
    }
    for (int fd : fds) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::vector<bool> open(fds.size(), true);
    while (Clock::now() < deadline) {
        std::vector<pollfd> p;
        for (size_t i = 0; i < fds.size(); ++i) p.push_back({open[i] ? fds[i] : -1, POLLIN, 0});
        ::poll(p.data(), p.size(), 50);
        for (size_t i = 0; i < fds.size(); ++i) {
            if (open[i] && p[i].revents != 0) open[i] = drain(fds[i], i == 0 ? r.out : r.err);
        }
        bool any_open = false;
        for (bool o : open) any_open = any_open || o;
        if (!any_open) break;
        if (while_running) while_running(pid, r.out);
    }
    int status = 0;
    if (Clock::now() >= deadline) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    for (int fd : fds) ::close(fd);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::vector<std::string> screen_after(std::string_view bytes, std::vector<std::string>* unexpected) {
    // cells hold one UTF-8 character each
    std::vector<std::vector<std::string>> rows(1);
    size_t row = 0, col = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            col = 0;
        } else if (c == '\t') {
            col = (col / 8 + 1) * 8;
        } else if (c == '\n') {
            ++row;
            col = 0;
            if (rows.size() <= row) rows.resize(row + 1);
        } else if (c == 0x1B && bytes.substr(i, 3) == "\x1B[K") {
            if (rows[row].size() > col) rows[row].resize(col);
            i += 2;
        } else if (c < 0x20 || c == 0x7F ||
                   (c == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) < 0xA0)) {
            if (unexpected != nullptr) unexpected->push_back(std::string(bytes.substr(i, 4)));
        } else {
            std::string cell(1, static_cast<char>(c));
            while (i + 1 < bytes.size() && (static_cast<unsigned char>(bytes[i + 1]) & 0xC0) == 0x80)
                cell.push_back(bytes[++i]);
            if (rows[row].size() <= col) rows[row].resize(col + 1);
            rows[row][col++] = cell;
        }
    }
    std::vector<std::string> lines;
    for (const auto& cells : rows) {
        std::string line;
        for (const auto& cell : cells) line += cell;
        lines.push_back(line);
    }
    return lines;
}

std::string joined_args(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

}  // namespace st::cli::testing
