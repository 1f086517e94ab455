#pragma once
// The one-line status beside the lamp while a test runs: what the core
// reports it is doing, which try, how long it has run and the longest it can
// still take, e.g. "waiting for answer · try 2 of 4 · 0:37 · at most 3:50 left".
#include <QString>
#include <chrono>

#include "common/progress.h"

namespace st::app {

// m:ss, or h:mm:ss from one hour on. Negative durations show as 0:00.
QString duration_text(std::chrono::milliseconds duration);

// The status for the latest progress report at `now`. The elapsed time is
// rounded down and the time left up (it is an upper bound); parts the report
// does not carry (no tries, no end estimate) are left out.
QString status_text(const Progress& progress, Progress::Clock::time_point now);

}  // namespace st::app
