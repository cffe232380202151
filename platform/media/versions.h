// SPDX-License-Identifier: LGPL-2.1-or-later
// Which FFmpeg the platform runs on, as programs report it with their own version.
#pragma once
#include <string>

#include "../platform_api.h"

namespace media {

// "FFmpeg 5.1.4 (libavformat 59.27.100, libavcodec 59.37.100, libavutil 57.28.100)": the
// libraries loaded at run time, which may be newer than those built against.
PLATFORM_API std::string ffmpegVersions();

}  // namespace media
