// SPDX-License-Identifier: LGPL-2.1-or-later
// Stand-ins made for a class factory: counted from 0, so the first reference is the caller's.
#pragma once
#include <platform/com/unknown_base.h>

namespace stub {

// Gives the caller `iid` of `made` (a new object with no reference yet); frees it on failure.
template <class T>
HRESULT handOut(T* made, REFIID iid, void** object) {
  made->NonDelegatingAddRef();
  const HRESULT hr = made->NonDelegatingQueryInterface(iid, object);
  made->NonDelegatingRelease();
  return hr;
}

}  // namespace stub
