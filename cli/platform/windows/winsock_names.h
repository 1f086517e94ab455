#pragma once
// The BSD socket headers the command-line tool includes, on Winsock: the
// same names from winsock2.h and ws2tcpip.h, and inet_aton(), which
// Windows has as inet_addr() (the same forms: hexadecimal and octal parts,
// fewer than four of them).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

inline int inet_aton(const char* text, in_addr* address) {
    const unsigned long value = ::inet_addr(text);
    if (value == INADDR_NONE && std::strcmp(text, "255.255.255.255") != 0) return 0;
    address->s_addr = value;
    return 1;
}

// the narrow text, as POSIX gives it (UNICODE builds pick the wide one)
#undef gai_strerror
#define gai_strerror gai_strerrorA
