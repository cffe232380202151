// SPDX-License-Identifier: LGPL-2.1-or-later
// Finding a registered filter by its friendly name, and a pin of a filter by direction and
// name. Neither keeps state or touches a graph; COM must be initialised on the calling thread.
#pragma once
#include <Clipweave/Export.h>
#include <platform/dshow/filter.h>

namespace ClipweaveLib {

// The first member of `category` whose friendly name is exactly `name`, created; null when
// none is. A category without members raises _com_error (E_POINTER).
CLIPWEAVE_API IBaseFilterPtr findFilterByName(const wchar_t* name, const GUID& category);

// The first pin of `filter` in `direction` named exactly `name`; null when none is.
CLIPWEAVE_API IPinPtr findPin(IBaseFilterPtr& filter, PIN_DIRECTION direction, const wchar_t* name);

}  // namespace ClipweaveLib
