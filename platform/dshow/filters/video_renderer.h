// SPDX-License-Identifier: LGPL-2.1-or-later
// The video mixing renderer, windowless: it presents each frame into a rectangle of a
// window's client area when the graph clock reaches the frame's time.
#pragma once
#include "../../win32/window.h"
#include "../filter.h"

inline constexpr CLSID CLSID_VideoMixingRenderer9 = makeGuid("bf0ce3af-12cc-4ed3-9769-8aff248125c1");

using COLORREF = DWORD;  // 0x00BBGGRR

enum VMR9Mode : DWORD { VMR9Mode_Windowed = 1, VMR9Mode_Windowless = 2, VMR9Mode_Renderless = 4 };

DECLARE_INTERFACE_IID(IVMRFilterConfig9, "0b07bdf6-c564-49bc-b482-dd1a4f09190b");
struct IVMRFilterConfig9 : IUnknown {
  // Only VMR9Mode_Windowless is supported, and only before the input is connected.
  STDMETHOD(SetRenderingMode)(DWORD mode) PURE;
  STDMETHOD(GetRenderingMode)(DWORD* mode) PURE;
};

DECLARE_INTERFACE_IID(IVMRWindowlessControl9, "18758a6b-434c-437d-a618-31653040079f");
struct IVMRWindowlessControl9 : IUnknown {
  // The connected picture's size; the aspect-ratio size is the same (square pixels).
  // VFW_E_NOT_CONNECTED before the input is connected.
  STDMETHOD(GetNativeVideoSize)(LONG* width, LONG* height, LONG* aspectWidth, LONG* aspectHeight) PURE;
  // The whole picture (a null source) scaled into `destination`, in client coordinates.
  STDMETHOD(SetVideoPosition)(const RECT* source, const RECT* destination) PURE;
  STDMETHOD(GetVideoPosition)(RECT* source, RECT* destination) PURE;
  STDMETHOD(SetVideoClippingWindow)(HWND window) PURE;
  STDMETHOD(SetBorderColor)(COLORREF colour) PURE;
  STDMETHOD(GetBorderColor)(COLORREF* colour) PURE;
};

// What a video renderer did with the frames it got: drawn, or dropped because they came late.
DECLARE_INTERFACE_IID(IQualProp, "93a1c968-3049-40bf-8d1a-0c2b14de1214");
struct IQualProp : IUnknown {
  STDMETHOD(get_FramesDroppedInRenderer)(int* frames) PURE;
  STDMETHOD(get_FramesDrawn)(int* frames) PURE;
  // How late, in milliseconds, drawn frames were presented after their time: mean and
  // standard deviation.
  STDMETHOD(get_AvgSyncOffset)(int* milliseconds) PURE;
  STDMETHOD(get_DevSyncOffset)(int* milliseconds) PURE;
};
