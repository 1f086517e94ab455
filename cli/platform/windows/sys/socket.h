#pragma once
// Windows: the socket names from Winsock.
#include "../winsock_names.h"
