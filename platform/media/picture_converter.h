// SPDX-License-Identifier: LGPL-2.1-or-later
// Uncompressed pictures from one layout to another of the same size, through libswscale:
// RGB (16, 24, 32 bits, either row order) and the common YUV layouts into bottom-up RGB.
#pragma once
#include <cstdint>
#include <memory>

#include "../baseclasses/media_type.h"

namespace media {

// Used by one thread at a time.
class PictureConverter {
 public:
  PictureConverter();
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // Whether `type` is an uncompressed picture this converter reads, or writes.
  static bool canRead(const AM_MEDIA_TYPE& type);
  static bool canWrite(const AM_MEDIA_TYPE& type);

  HRESULT open(const AM_MEDIA_TYPE& from, const AM_MEDIA_TYPE& to);
  HRESULT convert(const std::uint8_t* from, std::uint8_t* to);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace media
