// SPDX-License-Identifier: LGPL-2.1-or-later
// The fixed-width scalar names of the platform's signatures.
#pragma once
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using UINT = unsigned int;
using INT = int;
using BOOL = int;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using OLECHAR = wchar_t;
using LPOLESTR = wchar_t*;
using LPCOLESTR = const wchar_t*;
using LPVOID = void*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using REFERENCE_TIME = std::int64_t;  // 100-nanosecond units

#ifndef TRUE
// Both names hang on TRUE alone: where it is already a macro, FALSE is left as it stands too.
#define TRUE 1
#define FALSE 0
#endif

#define STDMETHODCALLTYPE
// Declares a virtual method, pure when PURE follows the parameters: STDMETHOD(Reset)() PURE
// becomes virtual HRESULT Reset() = 0.
#define STDMETHOD(name) virtual HRESULT STDMETHODCALLTYPE name
// Takes the return type first, for methods such as AddRef that return a count.
#define STDMETHOD_(type, name) virtual type STDMETHODCALLTYPE name
// Leaves out virtual, so it also fits a definition outside its class.
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0
