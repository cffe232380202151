// SPDX-License-Identifier: LGPL-2.1-or-later
// MPEG-4 Part 2 (FourCC FMP4) from bottom-up BGR24 pictures, through libavcodec. The caller's
// thread turns and converts each picture; threads of the encoder's own code them meanwhile,
// several keyframe intervals at once, each on a codec of its own, so that conversion and the
// coding of successive intervals overlap. A big picture is coded in slices on a team that
// each coder keeps. Packets still reach the sink in picture order.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "../com/hresult.h"

namespace media {

// open, encode, flush and the destructor from one thread at a time; the sink is called on one
// of the encoder's threads at a time, never after flush or the destructor has returned.
class VideoEncoder {
 public:
  // One coded picture: its bytes, whether it is a key frame, and the index of the picture it
  // codes (in the order given to encode).
  using PacketSink = std::function<HRESULT(const std::uint8_t* data, std::size_t size, bool key, std::int64_t picture)>;

  VideoEncoder();
  ~VideoEncoder();  // drops what is not coded yet
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  HRESULT open(int width, int height, REFERENCE_TIME timePerFrame, PacketSink sink);
  // `stride` is the distance between rows in memory; the first row in memory is the bottom
  // one. The picture is read before this returns. A failure of an earlier picture's coding or
  // of its sink is returned here.
  HRESULT encode(const std::uint8_t* bottomUpBgr, std::size_t stride);
  // Waits for every picture given, then codes what the codec still holds.
  HRESULT flush();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace media
