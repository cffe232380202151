// SPDX-License-Identifier: LGPL-2.1-or-later
#include "time_span.h"

// Copies the format in one pass, replacing each % code with its part of the span.
CString CTimeSpan::Format(const char* format) const {
  QString text;
  for (const char* c = format; *c != '\0'; ++c) {
    // A % at the very end is copied as text, so the ++c below never steps past the terminator.
    if (*c != '%' || c[1] == '\0') {
      text += QLatin1Char(*c);
      continue;
    }
    switch (*++c) {
      case 'D': text += QString::number(GetDays()); break;
      case 'H': text += QString::asprintf("%02d", GetHours()); break;
      case 'M': text += QString::asprintf("%02d", GetMinutes()); break;
      case 'S': text += QString::asprintf("%02d", GetSeconds()); break;
      case '%': text += QLatin1Char('%'); break;
      default: text += QLatin1Char('%'), text += QLatin1Char(*c); break;
    }
  }
  return text;
}
