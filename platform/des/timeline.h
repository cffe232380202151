// SPDX-License-Identifier: LGPL-2.1-or-later
// The editing timeline: groups, each with its tracks of sources, built by the caller and read
// by the render engine and the XML writer. A timeline and its nodes are used by one thread
// at a time; the render engine copies what it needs (timeline_model.h) before it streams.
#pragma once
#include "error_log.h"
#include "timeline_group.h"
#include "timeline_object.h"
#include "timeline_source.h"
#include "timeline_track.h"

inline constexpr CLSID CLSID_AMTimeline = makeGuid("a1f2584f-1d98-4967-81c8-36dac87bc555");

// Also answers IAMSetErrorLog: refused calls on the timeline and its nodes are reported there.
DECLARE_INTERFACE_IID(IAMTimeline, "df1e275d-c5ba-4e47-b4b1-e1985201e6cb");
struct IAMTimeline : IUnknown {
  // A new node of this timeline, placed nowhere yet.
  STDMETHOD(CreateEmptyNode)(IAMTimelineObj** node, TIMELINE_MAJOR_TYPE type) PURE;
  // Appends a group; it needs its media type first.
  STDMETHOD(AddGroup)(IAMTimelineObj* group) PURE;
  STDMETHOD(GetGroupCount)(long* count) PURE;
  // The group added in position `index`, from 0.
  STDMETHOD(GetGroup)(IAMTimelineObj** group, long index) PURE;
  // The frame rate that groups made from now on take; 25 until set.
  STDMETHOD(SetDefaultFPS)(double framesPerSecond) PURE;
  STDMETHOD(GetDefaultFPS)(double* framesPerSecond) PURE;
  // The latest stop over all groups, in 100-nanosecond units.
  STDMETHOD(GetDuration)(REFERENCE_TIME* duration) PURE;
};
