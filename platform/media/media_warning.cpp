// SPDX-License-Identifier: LGPL-2.1-or-later
#include "media_warning.h"

#include <cwchar>

#include "../win32/debug_output.h"

namespace media {

// Writes a warning as one debugger line in a single call, and formats the times such warnings
// quote.
void warnAboutMedia(const std::wstring& file, const std::wstring& what) {
  OutputDebugStringW((kMediaWarning + file + L": " + what + L"\n").c_str());
}

// A time of 15,000,000 gives 1.50 s.
std::wstring secondsText(long long time100ns) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%.2f s", double(time100ns) / 1e7);
  return text;
}

}  // namespace media
