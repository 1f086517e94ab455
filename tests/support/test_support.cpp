#include "test_support.h"

#include "common/tools.h"

namespace st::testing {

TestBench::TestBench() : ctx(log, tcp, http) {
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

long long ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace st::testing
