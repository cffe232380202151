// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VMR/VMR.h>

#include <algorithm>
#include <cstdint>

#include <platform/dshow/filters/video_renderer.h>

#include <Utility/ErrorReporting.h>

namespace ClipweaveLib {
namespace {

bool isVideoMixingRenderer(IBaseFilterPtr& renderer) {
  if (!renderer) return false;
  IVMRFilterConfig9Ptr config;
  return SUCCEEDED(renderer.QueryInterface(IID_IVMRFilterConfig9, config));
}

// a * b / c in 32-bit terms, the product taken wide so that large pictures cannot overflow it.
LONG scaled(LONG a, LONG b, LONG c) { return LONG(std::int64_t(a) * b / c); }

// Asks through the pointer, so that an empty one raises _com_error with E_POINTER.
template <class Interface>
HRESULT query(IBaseFilterPtr& renderer, REFIID iid, _com_ptr_t<Interface>& out) {
  out = nullptr;
  return renderer->QueryInterface(iid, reinterpret_cast<void**>(&out));
}

}  // namespace

void vmrInitialize(IBaseFilterPtr& renderer, CWnd* window) {
  IVMRFilterConfig9Ptr config;
  CLIPWEAVE_CHECK(query(renderer, IID_IVMRFilterConfig9, config), "IID_IVMRFilterConfig9");
  CLIPWEAVE_CHECK(config->SetRenderingMode(VMR9Mode_Windowless), "SetRenderingMode");
  IVMRWindowlessControl9Ptr control;
  CLIPWEAVE_CHECK(query(renderer, IID_IVMRWindowlessControl9, control), "IID_IVMRWindowlessControl9");
  CLIPWEAVE_CHECK(control->SetVideoClippingWindow(window != nullptr ? window->GetSafeHwnd() : nullptr),
                  "SetVideoClippingWindow");
  CLIPWEAVE_CHECK(control->SetBorderColor(0), "SetBorderColor");
}

HRESULT vmrGetVideoSize(IBaseFilterPtr& renderer, SIZE* nativeSize, SIZE* aspectRatio) {
  if (!isVideoMixingRenderer(renderer)) return S_FALSE;
  IVMRWindowlessControl9Ptr control;
  CLIPWEAVE_CHECK(query(renderer, IID_IVMRWindowlessControl9, control), "IID_IVMRWindowlessControl9");
  CLIPWEAVE_CHECK(control->GetNativeVideoSize(&nativeSize->cx, &nativeSize->cy, &aspectRatio->cx, &aspectRatio->cy),
                  "GetNativeVideoSize");
  return S_OK;
}

RECT vmrPlacement(SIZE native, const RECT& area) {
  // Negative sizes count as empty: no division by zero below, and the result stays inside.
  const LONG W = std::max<LONG>(area.right - area.left, 0), H = std::max<LONG>(area.bottom - area.top, 0);
  const LONG nw = std::max<LONG>(native.cx, 0), nh = std::max<LONG>(native.cy, 0);
  LONG w, h;
  if (W >= nw && H >= nh) {
    w = nw, h = nh;
  } else if (nw > nh) {  // landscape: the width first
    w = W, h = scaled(W, nh, nw);
    if (h > H) h = H, w = scaled(H, nw, nh);
  } else {  // portrait or square: the height first
    h = H, w = scaled(H, nw, nh);
    if (w > W) w = W, h = scaled(W, nh, nw);
  }
  RECT destination;
  destination.top = area.top;
  destination.bottom = area.top + h;
  destination.left = w < W ? (area.left + area.right) / 2 - w / 2 : area.left;
  destination.right = destination.left + w;
  return destination;
}

void vmrSetDisplayArea(IBaseFilterPtr& renderer, const RECT* area) {
  SIZE native{0, 0}, aspect{0, 0};
  RECT destination{0, 0, 0, 0};
  // Square pixels throughout: the group's media type carries no picture aspect ratio.
  if (vmrGetVideoSize(renderer, &native, &aspect) == S_OK) destination = vmrPlacement(native, *area);
  IVMRFilterConfig9Ptr config;
  CLIPWEAVE_CHECK(query(renderer, IID_IVMRFilterConfig9, config), "IID_IVMRFilterConfig9");
  IVMRWindowlessControl9Ptr control;
  CLIPWEAVE_CHECK(query(renderer, IID_IVMRWindowlessControl9, control), "IID_IVMRWindowlessControl9");
  CLIPWEAVE_CHECK(control->SetVideoPosition(nullptr, &destination), "SetVideoPosition");
}

}  // namespace ClipweaveLib
