/*
 * Translates a line's baud rate and character frame into termios values, with no state and no
 * access to a device.
 */
#include "common/termios_line.h"

namespace st {

speed_t termios_speed(int baud) {
    switch (baud) {
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
    }
    // To termios B0 means hang up, so a caller must test for it before using the result as a
    // speed.
    return B0;
}

tcflag_t termios_frame_flags(const SerialLine& line) {
    tcflag_t flags = line.data_bits == 7 ? CS7 : CS8;
    // PARENB alone means even parity; PARODD turns it to odd.
    if (line.parity != SerialLine::Parity::None) flags |= PARENB;
    if (line.parity == SerialLine::Parity::Odd) flags |= PARODD;
    if (line.stop_bits == 2) flags |= CSTOPB;
    return flags;
}

}  // namespace st
