#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <stdexcept>

#include "common/tools.h"
#include "site.h"

namespace st::testing {

TestBench::TestBench() : ctx(log, transport, http) {
    ctx.pause_hook = [this](int32_t ms) {
        pauses.push_back(ms);
        if (sleep_pauses) wait_ms(ms);
    };
}

void TestBench::target(uint16_t port) {
    ctx.ip_text = "127.0.0.1";
    ctx.port_text = std::to_string(port);
}

SimBench::SimBench() {
    port = server.listen("127.0.0.1", 0);
    server.start();
    target(port);
    ctx.converter_http_port = port;
}

SimBench::~SimBench() { server.stop(); }

LoopbackRange random_loopback_range(size_t count) {
    if (count < 1 || count > 4096) throw std::invalid_argument("a loopback range holds 1 to 4096 addresses");
    static std::mutex mutex;
    static std::mt19937 draw{std::random_device{}()};
    std::lock_guard lock(mutex);
    // 127.0.x.x stays clear: 127.0.0.1 and the host's own 127.0.1.1 live there
    const uint32_t r = std::uniform_int_distribution<uint32_t>(1, 254)(draw);
    const uint32_t s = std::uniform_int_distribution<uint32_t>(0, 254 - static_cast<uint32_t>(count / 256))(draw);
    const uint32_t first = (127u << 24) | (r << 16) | (s << 8) | 1u;
    LoopbackRange out;
    for (size_t i = 0; i < count; ++i) out.addresses.push_back(sim::address_text(first + static_cast<uint32_t>(i)));
    out.first = out.addresses.front();
    out.last = out.addresses.back();
    return out;
}

::testing::AssertionResult took(long long elapsed_ms, long long mandated_ms, long long margin_ms) {
    if (elapsed_ms >= mandated_ms - kClockSlackMs && elapsed_ms < mandated_ms + margin_ms) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "took " << elapsed_ms << " ms; expected " << mandated_ms << " ms (at least "
                                         << mandated_ms - kClockSlackMs << ", less than " << mandated_ms + margin_ms
                                         << ")";
}

long long ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::string pdf_text(const std::string& path) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execlp("pdftotext", "pdftotext", "-layout", "-enc", "UTF-8", path.c_str(), "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("pdftotext " + path + " ended with status " + std::to_string(WEXITSTATUS(status)) +
                                 " (127: not installed; scripts/install-deps.sh brings poppler-utils)");
    }
    return text;
}

}  // namespace st::testing

namespace st {
bool run_routine(Kind kind, TestContext& ctx) { return run_check(kind, ctx).verdict == Verdict::Pass; }
}  // namespace st
