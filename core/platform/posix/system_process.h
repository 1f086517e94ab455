#pragma once
// What a program of the tool sets up about its process at its start.
#include <csignal>
#include <cstdlib>

namespace st::sys {

// A file-size limit (ulimit -f) fails a write with EFBIG instead of ending
// the process.
inline void ignore_file_size_limit() { ::signal(SIGXFSZ, SIG_IGN); }

// The Qt platform plugin that draws without any display.
inline const char* offscreen_platform() { return "offscreen"; }

inline void set_environment(const char* name, const char* value) { ::setenv(name, value, 1); }

}  // namespace st::sys
