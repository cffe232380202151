// SPDX-License-Identifier: LGPL-2.1-or-later
// Filters: the nodes of a filter graph, their states and their clock.
#pragma once
#include "pin.h"

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

DECLARE_INTERFACE_IID(IPersist, "2202e123-070a-4aa8-9d49-38385b8b5307");
struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* clsid) PURE;
};

// Graph time in 100-nanosecond units, steadily increasing.
DECLARE_INTERFACE_IID(IReferenceClock, "2202e123-070a-4aa8-9d49-38385b8b5308");
struct IReferenceClock : IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME* time) PURE;
};

DECLARE_INTERFACE_IID(IMediaFilter, "2202e123-070a-4aa8-9d49-38385b8b5309");
struct IMediaFilter : IPersist {
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  // `start` is the clock time that stream time 0 corresponds to.
  STDMETHOD(Run)(REFERENCE_TIME start) PURE;
  STDMETHOD(GetState)(DWORD timeoutMs, FILTER_STATE* state) PURE;
  STDMETHOD(SetSyncSource)(IReferenceClock* clock) PURE;
  STDMETHOD(GetSyncSource)(IReferenceClock** clock) PURE;
};

struct IFilterGraph;

// QueryFilterInfo fills it with a reference on pGraph (if any) that the caller releases.
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

DECLARE_INTERFACE_IID(IBaseFilter, "2202e123-070a-4aa8-9d49-38385b8b530a");
struct IBaseFilter : IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** pins) PURE;
  STDMETHOD(FindPin)(LPCWSTR id, IPin** pin) PURE;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* info) PURE;
  // The graph calls this on AddFilter and RemoveFilter (null graph); the filter keeps no
  // reference to the graph, which owns it.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* graph, LPCWSTR name) PURE;
  STDMETHOD(QueryVendorInfo)(LPWSTR* info) PURE;
};

// Answered by a sink that never holds its upstream back (a file writer): the graph stops it
// after its upstream, which can then finish what it writes (an index) in its own Stop.
DECLARE_INTERFACE_IID(IStopsAfterUpstream, "4d0802aa-e110-40a0-9ecb-cada1a1e9999");
struct IStopsAfterUpstream : IUnknown {};

// Answered by a sink whose output is kept only when a run ends well (a file writer): the
// graph calls Abandon before stopping a run that a streaming failure ended or that failed to
// start, and the stop then keeps nothing of that run.
DECLARE_INTERFACE_IID(IAbandonsOutput, "4d0802aa-e110-40a0-9ecb-cada1a1e999a");
struct IAbandonsOutput : IUnknown {
  STDMETHOD(Abandon)() PURE;
};

DECLARE_INTERFACE_IID(IEnumFilters, "2202e123-070a-4aa8-9d49-38385b8b530b");
struct IEnumFilters : IUnknown {
  STDMETHOD(Next)(ULONG count, IBaseFilter** filters, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumFilters** copy) PURE;
};
