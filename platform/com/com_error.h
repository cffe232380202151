// SPDX-License-Identifier: LGPL-2.1-or-later
// _com_error: what the smart pointers and _bstr_t throw. Deliberately not a std::exception.
#pragma once
#include <string>

#include "../platform_api.h"
#include "hresult.h"

class PLATFORM_API _com_error {
 public:
  explicit _com_error(HRESULT code) : m_code(code) {}
  HRESULT Error() const { return m_code; }
  std::wstring ErrorMessage() const;  // the code's text, or "Unknown error 0x........"

 private:
  HRESULT m_code;
};

[[noreturn]] PLATFORM_API void _com_issue_error(HRESULT code);
