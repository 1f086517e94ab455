#pragma once
// Runs independent cases at the same time: cases whose exchanges wait fixed
// seconds for a device (each with its own loopback peer or simulator) run
// side by side and the suite stays quick. Results are collected and checked
// on the calling thread, where GoogleTest's assertions belong.
#include <cstddef>
#include <future>
#include <vector>

namespace st::testing {

template <class Fn>
auto run_concurrently(size_t count, Fn fn) -> std::vector<decltype(fn(size_t{}))> {
    std::vector<std::future<decltype(fn(size_t{}))>> futures;
    futures.reserve(count);
    for (size_t i = 0; i < count; ++i) futures.push_back(std::async(std::launch::async, fn, i));
    std::vector<decltype(fn(size_t{}))> results;
    results.reserve(count);
    for (auto& f : futures) results.push_back(f.get());
    return results;
}

}  // namespace st::testing
