// SPDX-License-Identifier: LGPL-2.1-or-later
// A track: sources one after the other, never two at the same time.
#pragma once
#include "timeline_object.h"

DECLARE_INTERFACE_IID(IAMTimelineTrack, "6f7ce6a1-7873-45dd-a051-a3b23955c670");
struct IAMTimelineTrack : IUnknown {
  // Places a source of the same timeline that is on no track yet; E_INVALIDARG when its
  // span overlaps a source already here.
  STDMETHOD(SrcAdd)(IAMTimelineObj* source) PURE;
  STDMETHOD(GetSourcesCount)(long* count) PURE;
  // The source at `index` (from 0) in timeline order.
  STDMETHOD(GetSource)(IAMTimelineObj** source, long index) PURE;
};
