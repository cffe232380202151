// SPDX-License-Identifier: LGPL-2.1-or-later
// A source: a stretch of one stream of a media file, placed at a span of the timeline.
#pragma once
#include "../com/bstr.h"
#include "timeline_object.h"

DECLARE_INTERFACE_IID(IAMTimelineSrc, "255748eb-aa6d-4082-827a-7751bacfef9a");
struct IAMTimelineSrc : IUnknown {
  STDMETHOD(SetMediaName)(BSTR name) PURE;
  STDMETHOD(GetMediaName)(BSTR* name) PURE;
  // The stream's position among the file's streams of the group's major type, from 0.
  STDMETHOD(SetStreamNumber)(long stream) PURE;
  STDMETHOD(GetStreamNumber)(long* stream) PURE;
  // Media times in 100-nanosecond units; E_INVALIDARG for a negative time or a stop before
  // the start.
  STDMETHOD(SetMediaTimes)(REFERENCE_TIME start, REFERENCE_TIME stop) PURE;
  STDMETHOD(GetMediaTimes)(REFERENCE_TIME* start, REFERENCE_TIME* stop) PURE;
  // Moves the two times onto the frame grid of the source's group (the timeline's default
  // rate while it is in none): each to its nearest frame boundary, the start rounded down and
  // the stop up to whole 100-nanosecond units, so the span holds its whole frames. The source
  // itself keeps its times.
  STDMETHOD(FixMediaTimes)(REFERENCE_TIME* start, REFERENCE_TIME* stop) PURE;
};
