/*
 * Shared equipment for the tests: benches that hold a check's context, loopback address ranges,
 * time checks and outside tools. TestBench records the pauses a check asks for, and SimBench adds
 * a running server and points the context at it. The outside tools run through ChildProcess, with
 * a limit of 60 seconds, after which they are killed.
 */
#include "test_support.h"

#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "common/tools.h"
#include "site.h"

namespace st::testing {

TestBench::TestBench() : ctx(log, transport) {
    // The hook holds the bench's address, so the bench must stay where it is while the context is
    // in use. Pauses are recorded even when sleep_pauses is off, so a test can check them without
    // waiting.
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
    // The port has to be known before target and the context's HTTP port can use it; both point at
    // this one server.
    port = server.listen("127.0.0.1", 0);
    server.start();
    target(port);
    ctx.converter_http_port = port;
}

SimBench::~SimBench() { server.stop(); }

LoopbackRange random_loopback_range(size_t count) {
    if (count < 1 || count > 4096) throw std::invalid_argument("a loopback range holds 1 to 4096 addresses");
    static std::mutex mutex;
    // One generator for the whole program, guarded by the lock. Its random seed makes test
    // programs that run side by side unlikely to draw the same range.
    static std::mt19937 draw{std::random_device{}()};
    std::lock_guard lock(mutex);
    // 127.0.x.x stays clear: 127.0.0.1 and the host's own 127.0.1.1 live there
    const uint32_t r = std::uniform_int_distribution<uint32_t>(1, 254)(draw);
    // The upper bound keeps the range inside the second octet r. For 4096 addresses s is at most
    // 254 - 16 = 238, and counting on from 238.1 ends at 254.0.
    const uint32_t s = std::uniform_int_distribution<uint32_t>(0, 254 - static_cast<uint32_t>(count / 256))(draw);
    const uint32_t first = (127u << 24) | (r << 16) | (s << 8) | 1u;
    LoopbackRange out;
    for (size_t i = 0; i < count; ++i) out.addresses.push_back(sim::address_text(first + static_cast<uint32_t>(i)));
    out.first = out.addresses.front();
    out.last = out.addresses.back();
    return out;
}

::testing::AssertionResult took(long long elapsed_ms, long long mandated_ms, long long margin_ms) {
    // The lower bound is included, the upper one is not: with 1000 ms mandated and a margin of
    // 500, 1499 passes and 1500 fails. The values are signed, so a mandated time of 0 gives a
    // lower bound that may be negative.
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

std::string pdf_text(const std::string& path, PdfText order) {
    // The final "-" sends the text to standard output, where ChildProcess collects it.
    ChildProcess pdftotext("pdftotext", {order == PdfText::Layout ? "-layout" : "-raw", "-enc", "UTF-8", path, "-"});
    const int status = pdftotext.finish(60000);
    if (status != 0) {
        throw std::runtime_error("pdftotext " + path + " ended with status " + std::to_string(status) +
                                 " (127: not installed; scripts/install-deps.sh brings poppler-utils)");
    }
    return pdftotext.out();
}

std::optional<PromtoolVerdict> promtool_check(const std::string& text) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string promtool;
    for (std::string dir; promtool.empty() && std::getline(dirs, dir, ':');) {
        // Looked up here and not left to exec, so that a missing tool gives an empty result
        // instead of a verdict with status 127. Empty PATH entries are skipped and the first match
        // wins.
        if (!dir.empty() && ::access((dir + "/promtool").c_str(), X_OK) == 0) promtool = dir + "/promtool";
    }
    if (promtool.empty()) return std::nullopt;
    ChildOptions options;
    options.input = text;
    ChildProcess child(promtool, {"check", "metrics"}, options);
    PromtoolVerdict verdict;
    verdict.status = child.finish(60000);
    // All of standard output comes first, then the errors; the order in which the tool wrote them
    // is not kept.
    verdict.said = child.out() + child.err();
    return verdict;
}

}  // namespace st::testing

namespace st {
bool run_routine(Kind kind, TestContext& ctx) { return is_pass(run_check(kind, ctx).verdict); }
}  // namespace st
