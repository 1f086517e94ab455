#pragma once
// What a program of the tool sets up about its process at its start.
#include <cstdlib>

namespace st::sys {

// Windows has no file-size limit that ends a process.
inline void ignore_file_size_limit() {}

// The Qt platform plugin that draws without any display (Qt for Windows
// has no "offscreen" one).
inline const char* offscreen_platform() { return "minimal:enable_fonts"; }

inline void set_environment(const char* name, const char* value) { ::_putenv_s(name, value); }

}  // namespace st::sys
