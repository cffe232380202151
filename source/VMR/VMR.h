// SPDX-License-Identifier: LGPL-2.1-or-later
// The video renderer helpers: prepare a video mixing renderer to draw into part of a window,
// and place its video inside a rectangle of that window. Internal to the library; the caller's
// thread calls them.
#pragma once
#include <platform/com/hresult.h>
#include <platform/dshow/filter.h>
#include <platform/win32/cwnd.h>

namespace ClipweaveLib {

// Windowless mode, `window` as the clipping window, a black border.
void vmrInitialize(IBaseFilterPtr& renderer, CWnd* window);
// S_FALSE, the outputs untouched, when `renderer` is empty or no video mixing renderer.
HRESULT vmrGetVideoSize(IBaseFilterPtr& renderer, SIZE* nativeSize, SIZE* aspectRatio);
// Places the connected renderer's video in `area` (vmrPlacement).
void vmrSetDisplayArea(IBaseFilterPtr& renderer, const RECT* area);

// Video of size `native` in `area`: never enlarged, shrunk keeping its proportions, centred
// left to right and at the top. Empty (at the area's top left) when either is empty.
RECT vmrPlacement(SIZE native, const RECT& area);

}  // namespace ClipweaveLib
