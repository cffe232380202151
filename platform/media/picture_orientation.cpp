// SPDX-License-Identifier: LGPL-2.1-or-later
#include "picture_orientation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
}

namespace media {

// Reduces a display matrix to quarter turns and a mirror flag, and copies pictures turned that
// way. The Orientation from orientationOf is what orient takes; orient picks the copy loop for the
// element size. That loop walks the target in tiles and finds each source element by byte steps,
// so nothing is kept between calls. Source and target must not overlap.
Orientation orientationOf(const std::int32_t* displayMatrix) {
  Orientation orientation;
  if (displayMatrix == nullptr) return orientation;
  std::int32_t matrix[9];
  // The flip below changes the matrix in place, so it works on a copy.
  std::memcpy(matrix, displayMatrix, sizeof matrix);
  // A negative determinant is a mirror image; undone, what is left is a rotation.
  orientation.mirrored = double(matrix[0]) * matrix[4] - double(matrix[1]) * matrix[3] < 0;
  if (orientation.mirrored) av_display_matrix_flip(matrix, 1, 0);
  const double counterclockwise = av_display_rotation_get(matrix);
  if (std::isnan(counterclockwise)) return {};
  const long turns = std::lround(-counterclockwise / 90.0);
  // The remainder can be negative: 90 degrees counterclockwise gives -1, and (-1 + 4) % 4 = 3
  // clockwise turns.
  orientation.quarterTurns = int(((turns % 4) + 4) % 4);
  return orientation;
}

namespace {

template <int kSize>
void orientElements(const std::uint8_t* from, std::ptrdiff_t fromStride, int width, int height, Orientation o,
                    std::uint8_t* to, std::ptrdiff_t toStride) {
  const int toWidth = o.swapsSides() ? height : width, toHeight = o.swapsSides() ? width : height;
  // Target element (x, y) is source element origin + x * across + y * down, in bytes.
  std::ptrdiff_t origin = 0, across = kSize, down = fromStride;
  const std::ptrdiff_t lastRow = (height - 1) * fromStride, lastColumn = std::ptrdiff_t(width - 1) * kSize;
  switch (o.quarterTurns) {
    // Turned clockwise, the target's top-left element is the source's bottom-left, and a target
    // row reads a source column upward.
    case 1: origin = lastRow, across = -fromStride, down = kSize; break;
    case 2: origin = lastRow + lastColumn, across = -kSize, down = -fromStride; break;
    case 3: origin = lastColumn, across = fromStride, down = -kSize; break;
    default: break;
  }
  // Starts each target row at its far end and steps back; origin must move before across changes
  // sign. With one turn and height 2, origin goes from lastRow to 0.
  if (o.mirrored) origin += (toWidth - 1) * across, across = -across;
  // In tiles, so that a quarter turn's reading down the columns stays in the cache.
  constexpr int kTile = 64;
  for (int top = 0; top < toHeight; top += kTile)
    for (int left = 0; left < toWidth; left += kTile) {
      const int bottom = std::min(top + kTile, toHeight), right = std::min(left + kTile, toWidth);
      for (int y = top; y < bottom; ++y) {
        const std::uint8_t* source = from + origin + y * down + left * across;
        std::uint8_t* target = to + y * toStride + std::ptrdiff_t(left) * kSize;
        for (int x = left; x < right; ++x, source += across, target += kSize) std::memcpy(target, source, kSize);
      }
    }
}

}  // namespace

void orient(const std::uint8_t* from, std::ptrdiff_t fromStride, int width, int height, int elementSize,
            Orientation orientation, std::uint8_t* to, std::ptrdiff_t toStride) {
  switch (elementSize) {
    case 2: return orientElements<2>(from, fromStride, width, height, orientation, to, toStride);
    case 3: return orientElements<3>(from, fromStride, width, height, orientation, to, toStride);
    // Any size but 2 or 3 is copied as four bytes.
    default: return orientElements<4>(from, fromStride, width, height, orientation, to, toStride);
  }
}

}  // namespace media
