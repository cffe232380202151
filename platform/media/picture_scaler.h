// SPDX-License-Identifier: LGPL-2.1-or-later
// Uncompressed RGB pictures (24 or 32 bits, either row order) scaled into upright 32-bit
// BGRX pictures of any size, through libswscale: what a video renderer shows.
#pragma once
#include <cstdint>

#include "../baseclasses/media_type.h"

struct SwsContext;

namespace media {

// Used by one thread at a time.
class PictureScaler {
 public:
  PictureScaler() = default;
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  static bool canRead(const AM_MEDIA_TYPE& type);
  // Pictures of `from` into `width` x `height`; keeps its context while the sizes stay.
  HRESULT open(const AM_MEDIA_TYPE& from, int width, int height);
  void scale(const std::uint8_t* from, std::uint8_t* bgrx, int stride);

 private:
  SwsContext* m_context = nullptr;
  int m_fromWidth = 0, m_fromHeight = 0, m_fromStride = 0, m_toHeight = 0;
  bool m_bottomUp = false;
};

}  // namespace media
