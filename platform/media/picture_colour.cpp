// SPDX-License-Identifier: LGPL-2.1-or-later
#include "picture_colour.h"

namespace media {

// Passes the listed YUV matrices through and picks one by height for other values, RGB and
// unspecified included; the range is settled separately.
PictureColour colourOf(AVColorSpace matrix, AVColorRange range, AVPixelFormat format, int height) {
  PictureColour colour;
  switch (matrix) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: colour.matrix = matrix; break;
    default: colour.matrix = height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG; break;
  }
  const bool jpegLayout = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                          format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
  // A tagged limited range wins even over a JPEG layout, as the layout counts only when the range
  // is unspecified.
  colour.fullRange = range == AVCOL_RANGE_JPEG || (range == AVCOL_RANGE_UNSPECIFIED && jpegLayout);
  return colour;
}

}  // namespace media
