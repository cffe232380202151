// SPDX-License-Identifier: LGPL-2.1-or-later
// What the muxers' custom I/O for libavformat shares: seeking within the bytes written so
// far, and freeing an output with its I/O context.
#pragma once
#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

namespace media {

// Moves `offset` as libavformat's seek callback asks, within `length` bytes; AVSEEK_SIZE
// answers the length.
inline std::int64_t seekWithin(std::int64_t& offset, std::int64_t length, std::int64_t to, int whence) {
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return length;
    case SEEK_SET: offset = to; break;
    case SEEK_CUR: offset += to; break;
    case SEEK_END: offset = length + to; break;
    default: return AVERROR(EINVAL);
  }
  return offset;
}

// An output context made with a custom I/O context of our own buffer, all three freed.
inline void freeCustomOutput(AVFormatContext* format) {
  if (format == nullptr) return;
  if (format->pb != nullptr) {
    av_freep(&format->pb->buffer);
    avio_context_free(&format->pb);
  }
  avformat_free_context(format);
}

}  // namespace media
