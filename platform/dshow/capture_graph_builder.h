// SPDX-License-Identifier: LGPL-2.1-or-later
// The capture graph builder: builds chains of filters into a graph, file output included.
#pragma once
#include "filters/file_writer.h"
#include "graph_builder.h"

inline constexpr CLSID CLSID_CaptureGraphBuilder2 = makeGuid("cc5dbd52-e325-4d54-8168-764333661d02");

DECLARE_INTERFACE_IID(ICaptureGraphBuilder2, "2202e123-070a-4aa8-9d49-38385b8b5312");
struct ICaptureGraphBuilder2 : IUnknown {
  STDMETHOD(SetFiltergraph)(IGraphBuilder* graph) PURE;
  STDMETHOD(GetFiltergraph)(IGraphBuilder** graph) PURE;
  // MEDIASUBTYPE_Avi: adds the AVI multiplexer and a file writer for `file`, connects them
  // and returns the multiplexer (and the writer's IFileSinkFilter, if asked).
  STDMETHOD(SetOutputFileName)(const GUID* type, LPCOLESTR file, IBaseFilter** multiplexer,
                               IFileSinkFilter** sink) PURE;
  // Connects `source` (an output pin, or a filter's first free one) through `intermediate`
  // (optional) to `sink`, inserting converters only where pins refuse each other. Category and
  // type must be null.
  STDMETHOD(RenderStream)(const GUID* category, const GUID* type, IUnknown* source,
                          IBaseFilter* intermediate, IBaseFilter* sink) PURE;
};
