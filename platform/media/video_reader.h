// The pictures of one video stream as the group wants them: the source frame on screen at a
// media time, scaled into a bottom-up RGB picture of the group's size. One streaming thread.
#pragma once
#include <cstdint>
#include <string>

#include "band_scaler.h"
#include "stream_decoder.h"

namespace media {

struct PictureFormat {
  int width = 0;
  int height = 0;     // rows, stored bottom-up
  int bitCount = 24;  // 16 (RGB 5-5-5, or 5-6-5 with rgb565), 24 (BGR) or 32 (BGRA)
  bool rgb565 = false;
  int stride() const { return ((width * bitCount + 31) / 32) * 4; }
  int size() const { return stride() * height; }
};

class VideoReader {
 public:
  // Pictures are converted in bands on `team`, when given.
  explicit VideoReader(SliceTeam* team = nullptr);
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  HRESULT open(const std::wstring& path, int streamNumber, int decoderThreads = 0);
  // Draws the frame on screen at `mediaTime` into `picture` (letterboxed to keep its shape);
  // S_FALSE, with black drawn, when the stream has ended before that time.
  HRESULT draw(REFERENCE_TIME mediaTime, const PictureFormat& format, std::uint8_t* picture);
  // The frame on screen at `mediaTime`, referenced into `frame` for drawing elsewhere
  // (drawFrame); S_FALSE, with nothing referenced, where draw would draw black.
  HRESULT pick(REFERENCE_TIME mediaTime, AVFrame* frame);

 private:
  HRESULT advanceTo(REFERENCE_TIME mediaTime);
  HRESULT startDecoding();
  HRESULT decodeNext();
  HRESULT seekTo(REFERENCE_TIME mediaTime);

  StreamDecoder m_decoder;
  Frame m_current;  // on screen; empty before the first decode
  Frame m_next;     // decoded ahead; empty at the end of the stream
  REFERENCE_TIME m_currentTime = 0, m_currentEnd = 0, m_nextTime = 0;
  bool m_started = false, m_ended = false;
  BandScaler m_scaler;
};

// Black, in the picture format.
void drawBlack(const PictureFormat& format, std::uint8_t* picture);
// A decoded frame into `picture`, letterboxed to keep its shape, through `scaler`.
HRESULT drawFrame(const AVFrame& frame, const PictureFormat& format, std::uint8_t* picture, BandScaler& scaler);

}  // namespace media
