// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter graph manager's building interfaces.
#pragma once
#include "filter.h"

inline constexpr CLSID CLSID_FilterGraph = makeGuid("cc5dbd52-e325-4d54-8168-764333661d01");

DECLARE_INTERFACE_IID(IFilterGraph, "2202e123-070a-4aa8-9d49-38385b8b530c");
struct IFilterGraph : IUnknown {
  // A name already in use gets a number appended (VFW_S_DUPLICATE_NAME); null picks one.
  STDMETHOD(AddFilter)(IBaseFilter* filter, LPCWSTR name) PURE;
  STDMETHOD(RemoveFilter)(IBaseFilter* filter) PURE;
  STDMETHOD(EnumFilters)(IEnumFilters** filters) PURE;
  STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter** filter) PURE;
  // Exactly these two pins, no converter in between.
  STDMETHOD(ConnectDirect)(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) PURE;
  STDMETHOD(Disconnect)(IPin* pin) PURE;
  STDMETHOD(SetDefaultSyncSource)() PURE;
};

DECLARE_INTERFACE_IID(IGraphBuilder, "2202e123-070a-4aa8-9d49-38385b8b530d");
struct IGraphBuilder : IFilterGraph {
  // Directly if the pins agree, otherwise through a converter the graph adds;
  // VFW_E_CANNOT_CONNECT when neither works.
  STDMETHOD(Connect)(IPin* output, IPin* input) PURE;
};
