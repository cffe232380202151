// SPDX-License-Identifier: LGPL-2.1-or-later
// The XML writer: the timeline as text, and the filter graph as a graph file.
#pragma once
#include "../com/bstr.h"
#include "../com/comptr.h"
#include "../com/unknown.h"

inline constexpr CLSID CLSID_Xml2Dex = makeGuid("d5f1b629-b8a4-46b3-a42a-c065570d0f75");

DECLARE_INTERFACE_IID(IXml2Dex, "17a817aa-4643-4765-ba08-fcf1e99b6aa0");
struct IXml2Dex : IUnknown {
  // The timeline as XML; the caller frees the text with SysFreeString. Media names keep every
  // byte: '%', control characters, characters XML cannot hold and bytes that are not UTF-8
  // appear as %HH of their bytes on disk.
  STDMETHOD(WriteXML)(IUnknown* timeline, BSTR* xml) PURE;
  // Saves the filter graph (an IGraphBuilder) to the named file, as a Graphviz DOT text.
  STDMETHOD(WriteGrfFile)(IUnknown* graph, BSTR filename) PURE;
};
