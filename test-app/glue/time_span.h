// SPDX-License-Identifier: LGPL-2.1-or-later
// CTimeSpan: a signed count of seconds, formatted as the home platform formats spans.
#pragma once
#include <cstdint>

#include "cstring.h"

class CTimeSpan {
 public:
  explicit CTimeSpan(std::int64_t seconds) : m_seconds(seconds) {}
  std::int64_t GetDays() const { return m_seconds / 86400; }
  int GetHours() const { return int(m_seconds / 3600 % 24); }  // within the day
  int GetMinutes() const { return int(m_seconds / 60 % 60); }
  int GetSeconds() const { return int(m_seconds % 60); }
  // %D days, %H hours, %M minutes, %S seconds (all but %D two digits), %% a percent sign.
  CString Format(const char* format) const;

 private:
  std::int64_t m_seconds;
};
