// SPDX-License-Identifier: LGPL-2.1-or-later
#include "versions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace media {
namespace {

// Builds one line from the versions the loaded libraries report. Each packs three numbers into an
// integer, which dotted splits: 59 << 16 | 27 << 8 | 100 reads 59.27.100.
std::string dotted(unsigned version) {
  return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
         std::to_string(AV_VERSION_MICRO(version));
}

}  // namespace

std::string ffmpegVersions() {
  return std::string("FFmpeg ") + av_version_info() + " (libavformat " + dotted(avformat_version()) +
         ", libavcodec " + dotted(avcodec_version()) + ", libavutil " + dotted(avutil_version()) + ")";
}

}  // namespace media
