// SPDX-License-Identifier: LGPL-2.1-or-later
// The window preview's layout: the client rectangle less its margins, split into a grid with
// one display area per video group. Internal to the library.
#pragma once
#include <deque>

#include <platform/win32/cwnd.h>

namespace ClipweaveLib {

// One row for one or two videos, two rows for more, filled row by row; each area one pixel
// inside its cell. A client rectangle under the margins gives empty areas.
std::deque<CRect> videoDisplayAreas(const RECT& client, int count);

}  // namespace ClipweaveLib
