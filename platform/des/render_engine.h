// SPDX-License-Identifier: LGPL-2.1-or-later
// The render engine: turns a timeline into the front end of a filter graph, one source per
// group whose output pin delivers exactly the group's media type.
#pragma once
#include "../dshow/graph_builder.h"
#include "../dshow/pin.h"
#include "timeline.h"
#include "../baseclasses/coded_format.h"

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

// Coded output for a video group: its output pin delivers the programme's pictures coded in
// `codec` (FOURCC_H264 or FOURCC_HEVC from coded_format.h), the sources' own coded pictures
// copied wherever a cut allows; the rest coded at `quality` (CRF; -1 the default) with
// `preset` (empty: the default). Set before ConnectFrontEnd; E_INVALIDARG for a group that is
// not video or a codec that cannot be copied.
DECLARE_INTERFACE_IID(IRenderEngineCopy, "a3d1f6c4-2e8b-4f9a-b5c7-6e0d9a4b3c21");
struct IRenderEngineCopy : IUnknown {
  STDMETHOD(SetGroupCopy)(long group, DWORD codec, int quality, const wchar_t* preset) PURE;
  // After ConnectFrontEnd: one line per clip of the group, in timeline order, ending "\n":
  //   "<file name without folder>: 238 pictures copied, 12 coded\n"
  //   "<file name>: coded whole: <reason>\n"   e.g. "it is VP9, not H.264", "its pictures are
  //   1280x720, the programme's 1920x1080", "it plays at 30 frames a second, the programme at 25",
  //   "it has a variable frame rate", "it is turned by its display matrix"
  STDMETHOD(GetCopyReport)(long group, BSTR* report) PURE;
};
