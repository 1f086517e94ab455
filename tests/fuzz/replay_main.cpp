// Runs the fuzz target without libFuzzer: every file of the corpus folders
// given on the command line, then a fixed series of pseudo-random inputs,
// so every build re-checks what fuzzing once found.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream f(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++files;
        }
    }
    std::mt19937 rng(20261215);
    for (int round = 0; round < 6000; ++round) {
        std::vector<uint8_t> bytes(1 + rng() % 300);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        // keep some inputs close to text, where the decoders do most
        if (round % 2 == 0) {
            static const char alphabet[] = "0123456789;;  ,.#*-+E\x02\x03\r\nABFOKSN:/";
            for (size_t j = 1; j < bytes.size(); ++j)
                bytes[j] = static_cast<uint8_t>(alphabet[rng() % (sizeof alphabet - 1)]);
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replayed %zu corpus files and 6000 generated inputs\n", files);
    return 0;
}
