// SPDX-License-Identifier: LGPL-2.1-or-later
// Running, pausing and stopping a whole graph.
#pragma once
#include "../com/comptr.h"
#include "../com/unknown.h"

using OAFilterState = long;  // a FILTER_STATE value

DECLARE_INTERFACE_IID(IMediaControl, "2202e123-070a-4aa8-9d49-38385b8b530e");
struct IMediaControl : IUnknown {
  STDMETHOD(Run)() PURE;
  STDMETHOD(Pause)() PURE;
  // Unblocks every streaming thread and joins it, from any state.
  STDMETHOD(Stop)() PURE;
  STDMETHOD(GetState)(long timeoutMs, OAFilterState* state) PURE;
};
