// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once
#include "../platform_api.h"
#include "../com/types.h"

// Declares the call that gives the calling process's own id.
PLATFORM_API DWORD GetCurrentProcessId();
