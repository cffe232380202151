// SPDX-License-Identifier: LGPL-2.1-or-later
// Memory handed between caller and callee (format blocks, enumerated media types).
#pragma once
#include <cstddef>
#include <string_view>

#include "../platform_api.h"
#include "hresult.h"

PLATFORM_API void* CoTaskMemAlloc(std::size_t size);
PLATFORM_API void CoTaskMemFree(void* block);

// Hands `text` to a caller as a terminated copy it frees with CoTaskMemFree.
PLATFORM_API HRESULT copyToTaskMemory(std::wstring_view text, wchar_t** copy);
