// SPDX-License-Identifier: LGPL-2.1-or-later
// The graph's default reference clock: the system's steady clock.
#pragma once
#include "filter.h"

HRESULT createSystemClock(IReferenceClock** clock);
