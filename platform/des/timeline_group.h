// SPDX-License-Identifier: LGPL-2.1-or-later
// A group: one output stream of the programme, with its media type, its frame rate and its
// tracks (the group's composition).
#pragma once
#include "../baseclasses/media_type.h"
#include "timeline_object.h"

DECLARE_INTERFACE_IID(IAMTimelineGroup, "d51e2668-a752-4fe4-858d-db2b18844361");
struct IAMTimelineGroup : IUnknown {
  // Uncompressed RGB video (RGB555, RGB565, RGB24, RGB32, ARGB32 with a video info header of
  // a positive size) or PCM audio; anything else gives VFW_E_INVALIDMEDIATYPE.
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* type) PURE;
  // Fills an uninitialised record; the caller frees it with FreeMediaType.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE* type) PURE;
  // In preview mode the render engine may drop late video frames; off, it delivers every one.
  // Off until set.
  STDMETHOD(SetPreviewMode)(BOOL preview) PURE;
  STDMETHOD(GetPreviewMode)(BOOL* preview) PURE;
  // The group's frame grid: the timeline's default rate when the group was made.
  STDMETHOD(GetOutputFPS)(double* framesPerSecond) PURE;
};

DECLARE_INTERFACE_IID(IAMTimelineComp, "78a93b76-5657-4d5a-86d6-6e1f5aaa2812");
struct IAMTimelineComp : IUnknown {
  // Inserts the track at position `priority` (0 first), or appends it for -1.
  STDMETHOD(VTrackInsBefore)(IAMTimelineObj* track, long priority) PURE;
  STDMETHOD(VTrackGetCount)(long* count) PURE;
  STDMETHOD(GetVTrack)(IAMTimelineObj** track, long priority) PURE;
};
