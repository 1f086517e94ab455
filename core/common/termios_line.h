#pragma once
// A serial line's settings in the terms of the system's terminal interface,
// for the serial transport and the simulator's pseudo-terminal alike.
#include <termios.h>

#include "common/serial_line.h"

namespace st {

// The speed constant of a baud rate; B0 for one the interface has none for.
speed_t termios_speed(int baud);

// The character size, parity and stop-bit flags of the line.
tcflag_t termios_frame_flags(const SerialLine& line);

// The flags termios_frame_flags() sets or clears.
inline constexpr tcflag_t kTermiosFrameMask = CSIZE | PARENB | PARODD | CSTOPB;

}  // namespace st
