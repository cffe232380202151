// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cstring.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

void CString::Format(const wchar_t* format, ...) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vswprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    // vswprintf does not say how much room it needs, only that it had too little.
    if (length >= 0) {
      *this = QString::fromWCharArray(buffer.data(), length);
      return;
    }
    if (buffer.size() > (std::size_t(1) << 26)) {
      clear();
      return;
    }
    buffer.resize(buffer.size() * 4);
  }
}
