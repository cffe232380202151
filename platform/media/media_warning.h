// SPDX-License-Identifier: LGPL-2.1-or-later
// Damaged or short input that the programme gets over (a stream that ends early, packets that
// do not decode) is no error, but the user is told: one line on the debugger output,
// "Media warning: FILE: WHAT", which a front end may pick out and show.
#pragma once
#include <string>

#include "../platform_api.h"

namespace media {

inline constexpr wchar_t kMediaWarning[] = L"Media warning: ";

PLATFORM_API void warnAboutMedia(const std::wstring& file, const std::wstring& what);

// Seconds with two decimals, as the warnings give times.
PLATFORM_API std::wstring secondsText(long long time100ns);

}  // namespace media
