// SPDX-License-Identifier: LGPL-2.1-or-later
// Enumerators over snapshots: the pins of a filter, the types of a pin, the filters of a
// graph. A snapshot stays valid while the filter or graph changes.
#pragma once
#include <vector>

#include "../baseclasses/media_type.h"
#include "filter.h"

HRESULT createPinEnumerator(std::vector<IPin*> pins, IEnumPins** enumerator);
HRESULT createMediaTypeEnumerator(std::vector<CMediaType> types, IEnumMediaTypes** enumerator);
HRESULT createFilterEnumerator(std::vector<IBaseFilter*> filters, IEnumFilters** enumerator);
