// SPDX-License-Identifier: LGPL-2.1-or-later
// The MFC window and rectangle classes, as far as the library and its callers use them.
#pragma once
#include "../platform_api.h"
#include "geometry.h"
#include "window.h"

class PLATFORM_API CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsRectEmpty() const { return ::IsRectEmpty(this); }
  void SetRect(int l, int t, int r, int b) { *this = CRect(l, t, r, b); }
  void OffsetRect(int dx, int dy) { left += dx, right += dx, top += dy, bottom += dy; }
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
  bool operator==(const RECT& r) const { return left == r.left && top == r.top && right == r.right && bottom == r.bottom; }
};

// A C++ object attached to a window handle. The library uses only the handle.
class PLATFORM_API CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }
  BOOL Attach(HWND window);
  HWND Detach();
  // The object attached to `window`, or a temporary one that lives as long as the window.
  static CWnd* FromHandle(HWND window);

  void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }

  HWND m_hWnd = nullptr;
};
