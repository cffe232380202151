// SPDX-License-Identifier: LGPL-2.1-or-later
// Wide text to and from UTF-8. Bytes that are not UTF-8 travel as U+DC80..U+DCFF, so any file
// name read from the system comes back to it unchanged.
#pragma once
#include <string>
#include <string_view>

#include "../platform_api.h"

PLATFORM_API std::string toUtf8(std::wstring_view text);
PLATFORM_API std::wstring fromUtf8(std::string_view text);
