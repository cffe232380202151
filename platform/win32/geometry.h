// SPDX-License-Identifier: LGPL-2.1-or-later
// Rectangles, points and sizes in pixels.
#pragma once
#include "../com/types.h"

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
// Right and bottom are exclusive.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

inline bool SetRect(RECT* r, int left, int top, int right, int bottom) {
  if (r == nullptr) return false;
  *r = RECT{left, top, right, bottom};
  return true;
}
inline bool IsRectEmpty(const RECT* r) { return r == nullptr || r->right <= r->left || r->bottom <= r->top; }
