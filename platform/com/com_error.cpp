// SPDX-License-Identifier: LGPL-2.1-or-later
#include "com_error.h"

#include <cwchar>

// Finds an error code's text, or formats its hexadecimal value when AMGetErrorTextW returns 0, and
// throws _com_error.
std::wstring _com_error::ErrorMessage() const {
  wchar_t text[160];
  if (AMGetErrorTextW(m_code, text, 160) != 0) return text;
  std::swprintf(text, 160, L"Unknown error 0x%08x", static_cast<unsigned>(m_code));
  return text;
}

void _com_issue_error(HRESULT code) { throw _com_error(code); }
