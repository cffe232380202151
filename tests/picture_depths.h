// Pictures of each depth the video group can have, with widths whose rows need padding:
// copies of mjpeg_pcm.avi's first 2 s (file 2, 50 frames) made by the ffmpeg command line.
#pragma once
#include <map>
#include <string>
#include <vector>

#include <platform/baseclasses/media_guids.h>

#include "test_media.h"

namespace picture_depths {

struct Depth {
  const char* what;
  std::string options;  // ffmpeg's output options
  const GUID* subtype;  // of the video group
  int bitCount, width;
  long imageSize;       // rows padded to 4 bytes
};

inline const std::vector<Depth>& depths() {
  static const std::vector<Depth> all = {
      {"24 bits", "-c:v mjpeg", &MEDIASUBTYPE_RGB24, 24, 160, 57'600},
      {"24 bits, padded rows", "-vf scale=150:120 -c:v mjpeg", &MEDIASUBTYPE_RGB24, 24, 150, 452 * 120},
      {"16 bits, padded rows", "-vf scale=151:120 -c:v rawvideo -pix_fmt rgb555le", &MEDIASUBTYPE_RGB555, 16, 151,
       304 * 120},
      {"32 bits", "-vf scale=150:120 -c:v rawvideo -pix_fmt bgra", &MEDIASUBTYPE_ARGB32, 32, 150, 600 * 120},
  };
  return all;
}

// The file of `depth`, made once per test process.
inline std::string file(const Depth& depth) {
  static std::map<std::string, std::string> made;
  auto found = made.find(depth.what);
  if (found != made.end()) return found->second;
  const std::string path =
      (testing_media::scratch("depth_" + std::to_string(made.size())) / "picture.avi").string();
  if (!testing_media::ffmpeg("-i " + testing_media::path("mjpeg_pcm.avi") + " -t 2 " + depth.options +
                             " -q:v 2 -c:a copy " + path))
    return {};
  return made[depth.what] = path;
}

}  // namespace picture_depths
