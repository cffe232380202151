// SPDX-License-Identifier: LGPL-2.1-or-later
#include "enumerators.h"

#include "../com/snapshot_enumerator.h"

// Media types go out as new records, which the caller frees with DeleteMediaType.
template <>
struct SnapshotItem<CMediaType> {
  // Each item handed out is a separate copy, so a caller may change or free it without affecting
  // the snapshot.
  static HRESULT copyOut(const CMediaType& item, AM_MEDIA_TYPE** out) {
    *out = CreateMediaType(&item);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static void release(AM_MEDIA_TYPE* item) { DeleteMediaType(item); }
};

// The raw pointers must be valid during the call; the snapshot stores them as IPinPtr, which keeps
// the pins referenced.
HRESULT createPinEnumerator(std::vector<IPin*> pins, IEnumPins** enumerator) {
  return createSnapshotEnumerator<IEnumPins, IPin*, IPinPtr>(pins, enumerator);
}

// Types are stored by value and leave through the SnapshotItem specialization above.
HRESULT createMediaTypeEnumerator(std::vector<CMediaType> types, IEnumMediaTypes** enumerator) {
  return createSnapshotEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE*, CMediaType>(types, enumerator);
}

HRESULT createFilterEnumerator(std::vector<IBaseFilter*> filters, IEnumFilters** enumerator) {
  return createSnapshotEnumerator<IEnumFilters, IBaseFilter*, IBaseFilterPtr>(filters, enumerator);
}
