#pragma once
// The system's file calls the core's file writers use. POSIX has them all:
// the few whose Windows forms differ are named in st::sys, the others are
// the system's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace st::sys {

using ::fdatasync;
using ::open;
using ::rename;

}  // namespace st::sys
