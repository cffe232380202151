// SPDX-License-Identifier: LGPL-2.1-or-later
// GUIDs, written as their registry text and parsed at compile time.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "../platform_api.h"
#include "types.h"

// Defines the 128-bit id behind interfaces and classes, with field-wise comparison, a parser and a
// hash. makeGuid reads the text through hexField, which builds each number from hexDigit's values,
// and hash<GUID> lets a GUID key unordered containers.
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

namespace guid_detail {
// A throw cannot be part of a constant expression, so a bad digit in a compile-time GUID stops the
// build.
constexpr unsigned hexDigit(char c) {
  return c >= '0' && c <= '9'   ? unsigned(c - '0')
         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                : throw "not a hexadecimal digit";
}
constexpr unsigned long long hexField(const char* text, int digits) {
  unsigned long long value = 0;
  // Each digit moves the earlier ones up four bits: "1F" gives 1 * 16 + 15 = 31.
  for (int i = 0; i < digits; ++i) value = value * 16 + hexDigit(text[i]);
  return value;
}
}  // namespace guid_detail

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", with or without braces.
constexpr GUID makeGuid(const char* text) {
  if (text[0] == '{') ++text;
  using guid_detail::hexField;
  // After the optional brace the groups start at offsets 0, 9, 14, 19 and 24, which steps over the
  // dashes.
  GUID g{DWORD(hexField(text, 8)), WORD(hexField(text + 9, 4)), WORD(hexField(text + 14, 4)), {}};
  g.Data4[0] = BYTE(hexField(text + 19, 2));
  g.Data4[1] = BYTE(hexField(text + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = BYTE(hexField(text + 24 + 2 * i, 2));
  return g;
}

constexpr GUID GUID_NULL{};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case as the registry writes it.
PLATFORM_API std::wstring guidToString(REFGUID guid);

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    // Mixes in every field that operator== compares, so equal GUIDs hash alike.
    std::size_t h = g.Data1;
    h = h * 31 + g.Data2;
    h = h * 31 + g.Data3;
    for (BYTE b : g.Data4) h = h * 31 + b;
    return h;
  }
};
