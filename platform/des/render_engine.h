// SPDX-License-Identifier: LGPL-2.1-or-later
// The render engine: turns a timeline into the front end of a filter graph, one source per
// group whose output pin delivers exactly the group's media type.
#pragma once
#include "../dshow/graph_builder.h"
#include "../dshow/pin.h"
#include "timeline.h"

inline constexpr CLSID CLSID_RenderEngine = makeGuid("38c3bf81-040e-4be4-895c-05d9a2c832f7");

// Used by one thread at a time (the caller's); the graph it builds streams on its own threads.
DECLARE_INTERFACE_IID(IRenderEngine, "658a5f30-ce0f-44b4-865f-8a2c7044a61a");
struct IRenderEngine : IUnknown {
  STDMETHOD(SetTimelineObject)(IAMTimeline* timeline) PURE;
  STDMETHOD(GetTimelineObject)(IAMTimeline** timeline) PURE;
  // Builds (or rebuilds) the group sources in the engine's graph from the timeline as it is
  // now. A source that cannot be opened is reported to the timeline's error log and fails it.
  STDMETHOD(ConnectFrontEnd)() PURE;
  STDMETHOD(GetFilterGraph)(IGraphBuilder** graph) PURE;
  // The output pin of group `group`, in the timeline's group order.
  STDMETHOD(GetGroupOutputPin)(long group, IPin** pin) PURE;
  // Stops the graph and takes every filter out of it.
  STDMETHOD(ScrapIt)() PURE;
};
