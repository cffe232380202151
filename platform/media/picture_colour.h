// SPDX-License-Identifier: LGPL-2.1-or-later
// What the samples of a decoded picture mean: the matrix and range its YUV is coded with, as
// the file says or, where it says nothing, as players show it.
#pragma once
extern "C" {
#include <libavutil/frame.h>
}

namespace media {

struct PictureColour {
  AVColorSpace matrix = AVCOL_SPC_BT470BG;
  bool fullRange = false;
};

// An untagged matrix is BT.601 below 720 lines and BT.709 from 720 up; an untagged range is
// limited, except in the JPEG layouts, which are full by definition.
PictureColour colourOf(AVColorSpace matrix, AVColorRange range, AVPixelFormat format, int height);
inline PictureColour colourOf(const AVFrame& frame) {
  return colourOf(frame.colorspace, frame.color_range, AVPixelFormat(frame.format), frame.height);
}

// Whether the transfer is one of high dynamic range (PQ or HLG), which needs tone mapping.
inline bool isHighDynamicRange(AVColorTransferCharacteristic transfer) {
  return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

}  // namespace media
