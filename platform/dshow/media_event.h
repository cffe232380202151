// SPDX-License-Identifier: LGPL-2.1-or-later
// The graph's event queue: what filters report, and how the application hears of it.
#pragma once
#include "../com/comptr.h"
#include "../com/unknown.h"

constexpr long EC_COMPLETE = 0x01;    // every renderer reached the end of its stream
constexpr long EC_USERABORT = 0x02;   // the user ended playback
constexpr long EC_ERRORABORT = 0x03;  // streaming failed; first parameter: the HRESULT
constexpr long EC_USER = 0x8000;      // codes from here up are the application's own

constexpr long INFINITE = -1;

using OAHWND = LONG_PTR;  // a window handle, as the event interfaces carry it

DECLARE_INTERFACE_IID(IMediaEvent, "2202e123-070a-4aa8-9d49-38385b8b530f");
struct IMediaEvent : IUnknown {
  // Waits up to `timeoutMs` (INFINITE: for ever); E_ABORT when no event came.
  STDMETHOD(GetEvent)(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeoutMs) PURE;
  STDMETHOD(FreeEventParams)(long code, LONG_PTR param1, LONG_PTR param2) PURE;
};

DECLARE_INTERFACE_IID(IMediaEventEx, "2202e123-070a-4aa8-9d49-38385b8b5310");
struct IMediaEventEx : IMediaEvent {
  // Posts `message` (wParam 0, lParam `instance`) to the window for each event queued from now
  // on; a null window stops it.
  STDMETHOD(SetNotifyWindow)(OAHWND window, long message, LONG_PTR instance) PURE;
};

DECLARE_INTERFACE_IID(IMediaEventSink, "2202e123-070a-4aa8-9d49-38385b8b5311");
struct IMediaEventSink : IUnknown {
  // Any thread may call it. EC_COMPLETE from a renderer carries the renderer as param2.
  STDMETHOD(Notify)(long code, LONG_PTR param1, LONG_PTR param2) PURE;
};
