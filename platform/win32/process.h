#pragma once
#include "../platform_api.h"
#include "../com/types.h"

PLATFORM_API DWORD GetCurrentProcessId();
