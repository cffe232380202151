// SPDX-License-Identifier: LGPL-2.1-or-later
// How a stored picture is turned to be shown upright, from a file's display matrix: quarter
// turns clockwise, then a mirror image left to right.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../platform_api.h"

namespace media {

struct Orientation {
  int quarterTurns = 0;  // 0..3, clockwise
  bool mirrored = false;
  bool upright() const { return quarterTurns == 0 && !mirrored; }
  bool swapsSides() const { return quarterTurns % 2 != 0; }
  int degrees() const { return quarterTurns * 90; }
};

// The orientation a display matrix (FFmpeg's nine 16.16 and 2.30 numbers) asks for, to the
// nearest quarter turn; null means upright.
PLATFORM_API Orientation orientationOf(const std::int32_t* displayMatrix);

// Copies a picture of `width` x `height` elements of `elementSize` bytes (2, 3 or 4) turned by
// `orientation` into `to`, which is `height` x `width` when the orientation swaps the sides.
PLATFORM_API void orient(const std::uint8_t* from, std::ptrdiff_t fromStride, int width, int height, int elementSize,
            Orientation orientation, std::uint8_t* to, std::ptrdiff_t toStride);

}  // namespace media
