// Memory handed between caller and callee (format blocks, enumerated media types).
#pragma once
#include <cstddef>

#include "../platform_api.h"

PLATFORM_API void* CoTaskMemAlloc(std::size_t size);
PLATFORM_API void CoTaskMemFree(void* block);
