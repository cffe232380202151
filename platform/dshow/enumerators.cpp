#include "enumerators.h"

#include "../baseclasses/snapshot_enumerator.h"

HRESULT createPinEnumerator(std::vector<IPin*> pins, IEnumPins** enumerator) {
  return createSnapshotEnumerator<IEnumPins, IPin*, IPinPtr>(pins, enumerator);
}

HRESULT createMediaTypeEnumerator(std::vector<CMediaType> types, IEnumMediaTypes** enumerator) {
  return createSnapshotEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE*, CMediaType>(types, enumerator);
}

HRESULT createFilterEnumerator(std::vector<IBaseFilter*> filters, IEnumFilters** enumerator) {
  return createSnapshotEnumerator<IEnumFilters, IBaseFilter*, IBaseFilterPtr>(filters, enumerator);
}
