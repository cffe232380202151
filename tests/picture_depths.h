// SPDX-License-Identifier: LGPL-2.1-or-later
// Pictures of each depth the video group can have, with widths whose rows need padding:
// copies of mjpeg_pcm.avi's first 2 s (file 2, 50 frames) made by the ffmpeg command line.
#pragma once
#include <string>
#include <vector>

#include <platform/baseclasses/media_guids.h>

#include "test_media.h"

namespace picture_depths {

struct Depth {
  const char* name;     // of the file
  std::string options;  // ffmpeg's output options
  const GUID* subtype;  // of the video group
  int bitCount, width;
  long imageSize;       // rows padded to 4 bytes
};

inline const std::vector<Depth>& depths() {
  static const std::vector<Depth> all = {
      {"rgb24.avi", "-c:v mjpeg", &MEDIASUBTYPE_RGB24, 24, 160, 57'600},
      {"rgb24_padded.avi", "-vf scale=150:120 -c:v mjpeg", &MEDIASUBTYPE_RGB24, 24, 150, 452 * 120},
      {"rgb555_padded.avi", "-vf scale=151:120 -c:v rawvideo -pix_fmt rgb555le", &MEDIASUBTYPE_RGB555, 16, 151,
       304 * 120},
      {"argb32.avi", "-vf scale=150:120 -c:v rawvideo -pix_fmt bgra", &MEDIASUBTYPE_ARGB32, 32, 150, 600 * 120},
  };
  return all;
}

inline std::string file(const Depth& depth) {
  return testing_media::madeWithFfmpeg(
      depth.name, "-i " + testing_media::path("mjpeg_pcm.avi") + " -t 2 " + depth.options + " -q:v 2 -c:a copy");
}

}  // namespace picture_depths
