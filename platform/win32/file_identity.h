// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether two paths lead to one file.
#pragma once
#include <string>

#include "../platform_api.h"

// The same device and inode: relative and absolute forms, hard links and symbolic links to one
// file all match. False where either path leads to no file yet.
PLATFORM_API bool isSameFile(const std::wstring& a, const std::wstring& b);
