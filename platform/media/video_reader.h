// SPDX-License-Identifier: LGPL-2.1-or-later
// The pictures of one video stream as the group wants them: the source frame on screen at a
// media time (one thread at a time), and drawFrame to scale it into a bottom-up RGB or a 4:2:0
// picture of the group's size.
#pragma once
#include <cstdint>
#include <string>

#include "band_scaler.h"
#include "picture_orientation.h"
#include "stream_decoder.h"

namespace media {

struct PictureFormat {
  int width = 0;
  int height = 0;     // rows, stored bottom-up (RGB)
  int bitCount = 24;  // 16 (RGB 5-5-5, or 5-6-5 with rgb565), 24 (BGR) or 32 (BGRA); 12 with i420
  bool rgb565 = false;
  int pixelAspectX = 1, pixelAspectY = 1;  // the shape of its pixels, width to height
  // 8-bit 4:2:0 instead of RGB: planes Y, U, V top-down without padding, even sides, limited
  // range, coded by the matrix players read an untagged picture of this height in.
  bool i420 = false;
  int stride() const { return i420 ? width : ((width * bitCount + 31) / 32) * 4; }  // of the Y plane
  int size() const { return i420 ? width * height / 2 * 3 : stride() * height; }
};

class VideoReader {
 public:
  VideoReader();
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  HRESULT open(const std::wstring& path, int streamNumber, int decoderThreads = 0);
  // The frame on screen at `mediaTime`, referenced into `frame` for drawFrame. Past the last
  // picture that picture stays on screen up to the file's length; S_FALSE, with nothing
  // referenced, beyond it or where the stream has no picture at all (the picture is black).
  HRESULT pick(REFERENCE_TIME mediaTime, AVFrame* frame);
  // Where the pictures end, once decoding has reached the end of the stream; -1 before.
  REFERENCE_TIME fileLength() const { return m_decoder.fileLength(); }
  REFERENCE_TIME endOfPictures() const { return m_ended && m_current->data[0] != nullptr ? m_currentEnd : -1; }
  // Where the first frame shown at or after `mediaTime` begins (an in-point takes that frame,
  // not the one still on screen); S_FALSE when no frame begins there.
  HRESULT firstFrom(REFERENCE_TIME mediaTime, REFERENCE_TIME* time);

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
  // Media times a seek could not reach: decoding after a seek to m_gapFrom began at
  // m_gapTo, the frame on screen. Picks in between show it instead of seeking again.
  REFERENCE_TIME m_gapFrom = -1, m_gapTo = -1;
};

// Black, in the picture format.
void drawBlack(const PictureFormat& format, std::uint8_t* picture);
// How a decoded frame is turned to be shown upright.
Orientation orientationOf(const AVFrame& frame);
// A decoded frame into `picture`, by its own colours, upright and letterboxed to keep its
// displayed shape, through `scaler`. Into 4:2:0, a YUV frame of the same matrix is scaled as
// it is (copied, at the same size and range); others go through RGB.
HRESULT drawFrame(const AVFrame& frame, const PictureFormat& format, std::uint8_t* picture, BandScaler& scaler);

}  // namespace media
