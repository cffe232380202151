// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Clipweave/DisplayAreas.h>

#include <algorithm>

namespace ClipweaveLib {

std::deque<CRect> videoDisplayAreas(const RECT& client, int count) {
  const CRect c(client.left + 8, client.top + 16, client.right - 8, client.bottom - 16);
  std::deque<CRect> areas(std::size_t(std::max(count, 0)), c);
  if (count <= 0) return areas;
  const int rows = count <= 2 ? 1 : 2;
  const int columns = count / rows + (count > 2 ? count % 2 : 0);
  // A client rectangle under the margins leaves cells of no size, all at the margins' corner.
  const int w = std::max(c.Width() / columns, 0), h = std::max(c.Height() / rows, 0);
  for (int i = 0; i < count; ++i) {
    CRect& area = areas[std::size_t(i)];
    area.left = c.left + (i % columns) * w;
    area.top = c.top + (i / columns) * h;
    // Never inverted: a cell of no width or height is empty.
    area.right = std::max(area.left, area.left + w - 1);
    area.bottom = std::max(area.top, area.top + h - 1);
  }
  return areas;
}

}  // namespace ClipweaveLib
