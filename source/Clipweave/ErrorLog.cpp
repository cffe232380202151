// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ErrorLog.h"

#include <cwchar>
#include <string>

#include <platform/win32/debug_output.h>

namespace ClipweaveLib {
namespace {

// Formats an error report as text and sends it to the debugger output. Both hexadecimal values go
// through this helper, whose buffer has ample room for the eight digits of a 32-bit value.
std::wstring hexOf(unsigned value) {
  wchar_t digits[16];
  std::swprintf(digits, 16, L"%x", value);
  return digits;
}

}  // namespace

ErrorLog::ErrorLog() : CUnknown(L"ErrorLog", nullptr) {}

STDMETHODIMP ErrorLog::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IAMErrorLog) return GetInterface(static_cast<IAMErrorLog*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Missing text or extra information is left out and the rest still written. E_FAIL shows as
// "hresult = 0x80004005".
STDMETHODIMP ErrorLog::LogError(long, BSTR errorString, long errorCode, HRESULT hresult, VARIANT* extraInfo) {
  std::wstring text = L"\n";
  if (errorString != nullptr) text.append(L"ErrorString = ").append(errorString).append(L"\n");
  text.append(L"ErrorCode = ").append(std::to_wstring(errorCode)).append(L"\n");
  text.append(L"hresult = 0x").append(hexOf(static_cast<unsigned>(hresult)));
  if (extraInfo != nullptr) {
    text.append(L"\n");
    // Only a string is printed by content; other variants show their type number, so a VT_I4 gives
    // "extraInfo #3".
    if (extraInfo->vt == VT_BSTR)
      text.append(L"extra information = ").append(extraInfo->bstrVal != nullptr ? extraInfo->bstrVal : L"");
    else
      text.append(L"extraInfo #").append(hexOf(extraInfo->vt));
  }
  OutputDebugStringW(L"\n");
  OutputDebugStringW(text.c_str());
  OutputDebugStringW(L"\n\n");
  return S_OK;
}

}  // namespace ClipweaveLib
