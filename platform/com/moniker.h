// SPDX-License-Identifier: LGPL-2.1-or-later
// Monikers, property bags and the running object table: the naming services behind the
// device enumerator and graph registration.
#pragma once
#include "../platform_api.h"
#include "unknown.h"
#include "variant.h"

// Binding options; no member is needed, so any caller may pass null.
DECLARE_INTERFACE_IID(IBindCtx, "7c3e4f7a-1d3c-4b0e-8a8f-5f2d8f1b9e01");
struct IBindCtx : IUnknown {};

DECLARE_INTERFACE_IID(IErrorLog, "7c3e4f7a-1d3c-4b0e-8a8f-5f2d8f1b9e02");
struct IErrorLog : IUnknown {};

// Named values; Read fills an initialised VARIANT that the caller clears.
DECLARE_INTERFACE_IID(IPropertyBag, "55272a00-42cb-11ce-8135-00aa004bb851");
struct IPropertyBag : IUnknown {
  STDMETHOD(Read)(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) PURE;
  STDMETHOD(Write)(LPCOLESTR name, VARIANT* value) PURE;
};

DECLARE_INTERFACE_IID(IMoniker, "7c3e4f7a-1d3c-4b0e-8a8f-5f2d8f1b9e03");
struct IMoniker : IUnknown {
  // A new object of what the moniker names (a filter, for a device moniker).
  STDMETHOD(BindToObject)(IBindCtx* context, IMoniker* left, REFIID iid, void** object) PURE;
  // The storage behind the name (IPropertyBag, for a device moniker).
  STDMETHOD(BindToStorage)(IBindCtx* context, IMoniker* left, REFIID iid, void** object) PURE;
  // The moniker's name as text; the caller frees it with CoTaskMemFree.
  STDMETHOD(GetDisplayName)(IBindCtx* context, IMoniker* left, LPOLESTR* name) PURE;
  // S_OK when both monikers name the same thing.
  STDMETHOD(IsEqual)(IMoniker* other) PURE;
};

DECLARE_INTERFACE_IID(IEnumMoniker, "7c3e4f7a-1d3c-4b0e-8a8f-5f2d8f1b9e04");
struct IEnumMoniker : IUnknown {
  // S_OK when `count` monikers were returned, S_FALSE when fewer were left.
  STDMETHOD(Next)(ULONG count, IMoniker** monikers, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMoniker** copy) PURE;
};

constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 0x2;

DECLARE_INTERFACE_IID(IRunningObjectTable, "7c3e4f7a-1d3c-4b0e-8a8f-5f2d8f1b9e05");
struct IRunningObjectTable : IUnknown {
  STDMETHOD(Register)(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) PURE;
  STDMETHOD(Revoke)(DWORD cookie) PURE;
  STDMETHOD(IsRunning)(IMoniker* name) PURE;
  STDMETHOD(GetObject)(IMoniker* name, IUnknown** object) PURE;
  STDMETHOD(EnumRunning)(IEnumMoniker** monikers) PURE;
};

// The process-wide table; `reserved` must be 0.
PLATFORM_API HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);
// A moniker named `delimiter` + `item` ("!" + "FilterGraph ...").
PLATFORM_API HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker);
