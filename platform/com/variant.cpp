// SPDX-License-Identifier: LGPL-2.1-or-later
#include "variant.h"

#include "unknown.h"

// Sets up and empties tagged values. VariantInit releases nothing, so VariantClear frees what is
// held first and then calls it.
void VariantInit(VARIANT* value) {
  value->vt = VT_EMPTY;
  value->punkVal = nullptr;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  if (value->vt == VT_UNKNOWN && value->punkVal != nullptr) value->punkVal->Release();
  VariantInit(value);
  return S_OK;
}
