#pragma once
// sensortest-cli: the test routines without a window, for scripts and
// remote checks. Kept apart from main() so the tests can run it in-process.
#include <iosfwd>
#include <string>
#include <vector>

namespace st::cli {

inline constexpr int kExitPass = 0;
inline constexpr int kExitFail = 1;
inline constexpr int kExitUsage = 2;

// Runs the command line (arguments without the program name). Log lines go
// to `out`, usage errors and the traffic trace to `err`. Returns the exit
// status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace st::cli
