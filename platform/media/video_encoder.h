// MPEG-4 Part 2 (FourCC FMP4) from bottom-up BGR24 pictures, through libavcodec.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "../com/hresult.h"

namespace media {

// Used by one thread at a time.
class VideoEncoder {
 public:
  // One coded picture: its bytes, whether it is a key frame, and the index of the picture it
  // codes (in the order given to encode).
  using PacketSink = std::function<HRESULT(const std::uint8_t* data, std::size_t size, bool key, std::int64_t picture)>;

  VideoEncoder();
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  HRESULT open(int width, int height, REFERENCE_TIME timePerFrame);
  // `stride` is the distance between rows in memory; the first row in memory is the bottom one.
  HRESULT encode(const std::uint8_t* bottomUpBgr, std::size_t stride, const PacketSink& sink);
  // The pictures still held inside the encoder.
  HRESULT flush(const PacketSink& sink);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace media
