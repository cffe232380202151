// SPDX-License-Identifier: LGPL-2.1-or-later
// VARIANT: the tagged value of property bags.
#pragma once
#include "../platform_api.h"
#include "bstr.h"
#include "hresult.h"

struct IUnknown;

using VARTYPE = unsigned short;
enum : VARTYPE { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8, VT_UNKNOWN = 13 };

struct VARIANT {
  VARTYPE vt;
  union {
    LONG lVal;
    BSTR bstrVal;
    IUnknown* punkVal;
  };
};

PLATFORM_API void VariantInit(VARIANT* value);
// Frees what the variant owns (its BSTR, its reference) and leaves it VT_EMPTY.
PLATFORM_API HRESULT VariantClear(VARIANT* value);
