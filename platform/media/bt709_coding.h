// Bottom-up 24-bit BGR pictures coded as 8-bit BT.709 4:2:0 of limited range, each chroma
// sample from its 2x2 block's average, rounded to the nearest level: what libyuv does for
// BT.601, which it has no BT.709 counterpart of.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../platform_api.h"

namespace media {

struct YuvPlanes {
  std::uint8_t* data[3] = {};
  int stride[3] = {};
};

PLATFORM_API void codeBt709(const std::uint8_t* bottomUpBgr, std::size_t stride, int width, int height,
                            const YuvPlanes& to);

}  // namespace media
