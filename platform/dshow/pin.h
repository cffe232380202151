// SPDX-License-Identifier: LGPL-2.1-or-later
// Pins: the connection points of filters, with media type negotiation, and their enumerators.
#pragma once
#include "../baseclasses/media_type.h"
#include "../com/comptr.h"
#include "../com/unknown.h"

struct IBaseFilter;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

// QueryPinInfo fills it with a reference on pFilter that the caller releases.
struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

DECLARE_INTERFACE_IID(IEnumMediaTypes, "2202e123-070a-4aa8-9d49-38385b8b5304");
struct IEnumMediaTypes : IUnknown {
  // Each type is the caller's, freed with DeleteMediaType. `fetched` may be null when count is 1.
  STDMETHOD(Next)(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMediaTypes** copy) PURE;
};

DECLARE_INTERFACE_IID(IPin, "2202e123-070a-4aa8-9d49-38385b8b5305");
struct IPin : IUnknown {
  // Output pins: agree a type with `receiver` (a partial or null `type` lets the pins choose).
  STDMETHOD(Connect)(IPin* receiver, const AM_MEDIA_TYPE* type) PURE;
  // Input pins: accept or refuse the connection the output pin proposes.
  STDMETHOD(ReceiveConnection)(IPin* connector, const AM_MEDIA_TYPE* type) PURE;
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(ConnectedTo)(IPin** pin) PURE;
  // Fills a caller-owned record (free it with FreeMediaType).
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* type) PURE;
  STDMETHOD(QueryPinInfo)(PIN_INFO* info) PURE;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* direction) PURE;
  STDMETHOD(QueryId)(LPWSTR* id) PURE;  // freed with CoTaskMemFree
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* type) PURE;  // S_OK or S_FALSE
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** types) PURE;
  STDMETHOD(EndOfStream)() PURE;
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
  STDMETHOD(NewSegment)(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) PURE;
};

DECLARE_INTERFACE_IID(IEnumPins, "2202e123-070a-4aa8-9d49-38385b8b5306");
struct IEnumPins : IUnknown {
  STDMETHOD(Next)(ULONG count, IPin** pins, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumPins** copy) PURE;
};
