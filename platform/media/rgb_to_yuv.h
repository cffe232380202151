// SPDX-License-Identifier: LGPL-2.1-or-later
// Bottom-up 24- or 32-bit BGR pictures to 8-bit 4:2:0 of limited range, by BT.601 or BT.709,
// each chroma sample from its 2x2 block's average. Large pictures go in bands of rows on a
// team's threads.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../platform_api.h"

namespace media {

class AwakeTeam;

enum class YuvMatrix { bt601, bt709 };

struct RgbPicture {
  const std::uint8_t* bottomUp = nullptr;  // the last row of the picture first in memory
  std::size_t stride = 0;
  int bytesPerPixel = 3;  // 3: B, G, R; 4: B, G, R and an unused byte
  int width = 0, height = 0;
};

struct I420Planes {
  std::uint8_t* data[3] = {};
  int stride[3] = {};
};

// The matrix players read an untagged picture of this height in: BT.709 from 720 lines up.
PLATFORM_API YuvMatrix untaggedMatrix(int height);

// Rows [top, bottom) of the picture, top even. False for a layout it cannot read.
PLATFORM_API bool rgbToI420(const RgbPicture& from, YuvMatrix matrix, const I420Planes& to, int top, int bottom);
// The whole picture; with a team, in bands on its threads and the caller's.
PLATFORM_API bool rgbToI420(const RgbPicture& from, YuvMatrix matrix, const I420Planes& to, AwakeTeam* team = nullptr);

}  // namespace media
