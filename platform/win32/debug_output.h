// SPDX-License-Identifier: LGPL-2.1-or-later
// The debugger output: a process-wide sink, standard error unless a test captures it.
#pragma once
#include <functional>
#include <string_view>

#include "../platform_api.h"
#include "../com/types.h"

PLATFORM_API void OutputDebugStringW(LPCWSTR text);

// Receives every text written to the debugger output, on the writer's thread.
using DebugSink = std::function<void(std::wstring_view text)>;

// Installs `sink` (an empty one restores standard error) and returns the one it replaces.
PLATFORM_API DebugSink setDebugSink(DebugSink sink);
