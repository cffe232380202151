// SPDX-License-Identifier: LGPL-2.1-or-later
// What every node of a timeline answers: its kind and its place in time.
#pragma once
#include "../com/types.h"
#include "../com/comptr.h"
#include "../com/unknown.h"

enum TIMELINE_MAJOR_TYPE {
  TIMELINE_MAJOR_TYPE_TRACK = 2,
  TIMELINE_MAJOR_TYPE_SOURCE = 4,
  TIMELINE_MAJOR_TYPE_GROUP = 128,
};

DECLARE_INTERFACE_IID(IAMTimelineObj, "0d3268ac-9108-40e2-9108-9be8f533771a");
struct IAMTimelineObj : IUnknown {
  // Timeline times in 100-nanosecond units. A source holds its own; a track or group spans
  // from 0 to the latest stop below it and refuses to be set (E_NOTIMPL).
  STDMETHOD(GetStartStop)(REFERENCE_TIME* start, REFERENCE_TIME* stop) PURE;
  // E_INVALIDARG for a negative start or a stop before the start, or, for a source on a
  // track, a span that overlaps another source there.
  STDMETHOD(SetStartStop)(REFERENCE_TIME start, REFERENCE_TIME stop) PURE;
  STDMETHOD(GetTimelineType)(TIMELINE_MAJOR_TYPE* type) PURE;
};
