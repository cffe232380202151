// SPDX-License-Identifier: LGPL-2.1-or-later
#include "process.h"

#include <unistd.h>

// Returns the id getpid reports, converted to the unsigned DWORD type.
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
