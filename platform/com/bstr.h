// SPDX-License-Identifier: LGPL-2.1-or-later
// BSTR: a length-prefixed wide string owned by whoever the call says.
#pragma once
#include <string>
#include <string_view>

#include "../platform_api.h"
#include "types.h"

using BSTR = wchar_t*;

PLATFORM_API BSTR SysAllocString(const wchar_t* text);
PLATFORM_API BSTR SysAllocStringLen(const wchar_t* text, UINT length);
PLATFORM_API void SysFreeString(BSTR text);
PLATFORM_API UINT SysStringLen(BSTR text);

// Owns one BSTR; converts from and to std::wstring. Allocation failure throws _com_error.
class PLATFORM_API _bstr_t {
 public:
  _bstr_t() = default;
  _bstr_t(const wchar_t* text);
  _bstr_t(std::wstring_view text);
  _bstr_t(const _bstr_t& other);
  _bstr_t& operator=(const _bstr_t& other);
  ~_bstr_t();

  operator BSTR() const { return m_text; }
  BSTR GetBSTR() const { return m_text; }
  BSTR* GetAddress();  // frees what is held and lends the slot to an out parameter
  BSTR Detach();
  UINT length() const { return SysStringLen(m_text); }
  std::wstring str() const { return m_text ? std::wstring(m_text, length()) : std::wstring(); }

 private:
  BSTR m_text = nullptr;
};
