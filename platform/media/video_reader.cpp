// SPDX-License-Identifier: LGPL-2.1-or-later
#include "video_reader.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "picture_colour.h"

namespace media {
namespace {
// Timestamps in the stream's own time base round; half a millisecond absorbs that.
constexpr REFERENCE_TIME kSlack = 5'000;
// Further ahead than this, seeking beats decoding every frame in between.
constexpr REFERENCE_TIME kSeekDistance = 20'000'000;

// The stream's display matrix, on a frame that has none of its own, so that it is drawn upright.
bool carryDisplayMatrix(const AVStream& stream, AVFrame& frame) {
  const std::uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (matrix == nullptr || av_frame_get_side_data(&frame, AV_FRAME_DATA_DISPLAYMATRIX) != nullptr) return true;
  AVFrameSideData* data = av_frame_new_side_data(&frame, AV_FRAME_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t));
  if (data == nullptr) return false;
  std::memcpy(data->data, matrix, 9 * sizeof(std::int32_t));
  return true;
}
}  // namespace

VideoReader::VideoReader() : m_current(av_frame_alloc()), m_next(av_frame_alloc()) {}
VideoReader::~VideoReader() = default;

HRESULT VideoReader::open(const std::wstring& path, int streamNumber, int decoderThreads) {
  if (!m_current || !m_next) return E_OUTOFMEMORY;
  return m_decoder.open(path, AVMEDIA_TYPE_VIDEO, streamNumber, decoderThreads);
}

// The first frame after opening or a seek, and the one after it.
HRESULT VideoReader::startDecoding() {
  HRESULT hr = m_decoder.next(m_current.get());
  if (FAILED(hr)) return hr;
  m_started = true;
  if (hr == S_FALSE) {
    m_ended = true;
    av_frame_unref(m_current.get());
    return S_OK;
  }
  m_currentTime = m_decoder.timeOf(m_current.get());
  m_currentEnd = m_currentTime + m_decoder.durationOf(m_current.get());
  return decodeNext();
}

// The frame after the one on screen, or the end of the stream.
HRESULT VideoReader::decodeNext() {
  const HRESULT hr = m_decoder.next(m_next.get());
  if (FAILED(hr)) return hr;
  m_ended = hr == S_FALSE;
  if (!m_ended) m_nextTime = m_decoder.timeOf(m_next.get());
  return S_OK;
}

// A seek by timestamps (a transport stream's) may land past the keyframe that the time needs,
// and decoding then starts at a later one: seek again, further back each time, at the last to
// before the start.
HRESULT VideoReader::seekTo(REFERENCE_TIME mediaTime) {
  for (REFERENCE_TIME back = 0;; back = std::max<REFERENCE_TIME>(10'000'000, back * 2)) {
    HRESULT hr = m_decoder.seek(mediaTime - back);
    if (FAILED(hr)) return hr;
    m_started = false;
    m_ended = false;
    hr = startDecoding();
    if (FAILED(hr)) return hr;
    // Past the last picture a seek finds none: further back, the last is held from there.
    const bool none = m_ended && m_current->data[0] == nullptr;
    if (!none && (m_ended || m_currentTime <= mediaTime + kSlack)) break;
    if (none && mediaTime - back < 0) return S_OK;
    if (mediaTime - back < 0) {
      // Damaged or missing frames before the first that decodes: so be it, once.
      m_gapFrom = mediaTime;
      m_gapTo = m_currentTime;
      return S_OK;
    }
  }
  m_gapFrom = m_gapTo = -1;
  return S_OK;
}

HRESULT VideoReader::advanceTo(REFERENCE_TIME mediaTime) {
  const bool unreachable = m_gapTo >= 0 && mediaTime >= m_gapFrom && m_currentTime == m_gapTo;
  const bool behind = m_started && mediaTime + kSlack < m_currentTime && !unreachable;
  const bool farAhead =
      !m_started ? mediaTime > kSeekDistance / 10 : !m_ended && mediaTime > m_nextTime + kSeekDistance;
  HRESULT hr = behind || farAhead ? seekTo(mediaTime) : !m_started ? startDecoding() : S_OK;
  if (FAILED(hr)) return hr;
  // Decode and discard up to the frame on screen at the media time.
  while (!m_ended && m_nextTime <= mediaTime + kSlack) {
    std::swap(m_current, m_next);
    m_currentTime = m_nextTime;
    m_currentEnd = m_currentTime + m_decoder.durationOf(m_current.get());
    if (hr = decodeNext(); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT VideoReader::pick(REFERENCE_TIME mediaTime, AVFrame* frame) {
  HRESULT hr = advanceTo(mediaTime);
  if (FAILED(hr)) return hr;
  const AVFrame* current = m_current.get();
  if (current->data[0] == nullptr ||
      (m_ended && mediaTime >= std::max(m_currentEnd, m_decoder.fileLength()) + kSlack))
    return S_FALSE;
  if (av_frame_ref(frame, current) < 0) return E_OUTOFMEMORY;
  return carryDisplayMatrix(*m_decoder.stream(), *frame) ? S_OK : E_OUTOFMEMORY;
}

Orientation orientationOf(const AVFrame& frame) {
  const AVFrameSideData* matrix = av_frame_get_side_data(&frame, AV_FRAME_DATA_DISPLAYMATRIX);
  return orientationOf(matrix != nullptr && matrix->size >= 9 * sizeof(std::int32_t)
                           ? reinterpret_cast<const std::int32_t*>(matrix->data)
                           : nullptr);
}

HRESULT VideoReader::firstFrom(REFERENCE_TIME mediaTime, REFERENCE_TIME* time) {
  HRESULT hr = advanceTo(mediaTime);
  if (FAILED(hr)) return hr;
  if (m_current->data[0] != nullptr && m_currentTime + kSlack >= mediaTime) {
    *time = m_currentTime;
    return S_OK;
  }
  if (m_ended) return S_FALSE;
  *time = m_nextTime;
  return S_OK;
}

HRESULT drawFrame(const AVFrame& frame, const PictureFormat& format, std::uint8_t* picture, BandScaler& scaler) {
  // Keep the picture's shape as displayed: turned upright and at its pixel aspect, fitted into
  // the group's size at the group's own pixel aspect, black around it.
  const Orientation orientation = orientationOf(frame);
  AVRational sar = frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0 ? frame.sample_aspect_ratio
                                                                                            : AVRational{1, 1};
  int shownWidth = frame.width, shownHeight = frame.height;
  if (orientation.swapsSides()) std::swap(shownWidth, shownHeight), sar = av_inv_q(sar);
  const int aspectX = std::max(format.pixelAspectX, 1), aspectY = std::max(format.pixelAspectY, 1);
  const double shape = double(shownWidth) * sar.num * aspectY / (double(shownHeight) * sar.den * aspectX);
  int width = format.width, height = int(format.width / shape + 0.5);
  if (height > format.height) height = format.height, width = int(format.height * shape + 0.5);
  // Within a line of the whole height or width is rounding: woven fields must not be scaled
  // by a line, nor a picture by a column.
  if (std::abs(height - format.height) <= 1) height = format.height;
  if (std::abs(width - format.width) <= 1) width = format.width;
  width = std::clamp(width, 1, format.width);
  height = std::clamp(height, 1, format.height);
  if (width != format.width || height != format.height) drawBlack(format, picture);
  const int left = (format.width - width) / 2, top = (format.height - height) / 2;

  Planes source;
  for (int p = 0; p < 4; ++p) source.data[p] = frame.data[p], source.stride[p] = frame.linesize[p];
  source.width = frame.width;
  source.height = frame.height;
  source.format = AVPixelFormat(frame.format);
  const PictureColour colour = colourOf(frame);
  source.matrix = colour.matrix;
  source.fullRange = colour.fullRange;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source.format);
  // Deeper samples round as well as libswscale can; 8-bit ones take its fast path, as players do.
  const int flags = SWS_BILINEAR | (desc != nullptr && desc->comp[0].depth > 8 ? SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT : 0);
  const int bytes = format.bitCount / 8, stride = format.stride();
  const AVPixelFormat targetFormat = format.bitCount == 32   ? AV_PIX_FMT_BGRA
                                     : format.bitCount == 16 ? (format.rgb565 ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_RGB555LE)
                                                             : AV_PIX_FMT_BGR24;
  // Bottom-up: the picture's top row is the buffer's last.
  std::uint8_t* topLeft = picture + std::ptrdiff_t(format.height - 1 - top) * stride + left * bytes;
  Planes target;
  target.format = targetFormat;
  if (orientation.upright()) {
    // Turned in the conversion itself.
    target.data[0] = topLeft;
    target.stride[0] = -stride;
    target.width = width;
    target.height = height;
    const HRESULT hr = scaler.scale(source, target, flags);
    // libswscale writes whole groups of pixels, up to 15 past a row's end: into the border.
    if (const int right = left + width; SUCCEEDED(hr) && right < format.width) {
      const int spill = std::min(format.width - right, 16) * bytes;
      for (int row = 0; row < height; ++row) std::memset(topLeft - std::ptrdiff_t(row) * stride + width * bytes, 0, spill);
    }
    return hr;
  }
  // Converted as stored at the size that turns into the fitted one, then turned.
  target.width = orientation.swapsSides() ? height : width;
  target.height = orientation.swapsSides() ? width : height;
  target.stride[0] = int(FFALIGN(target.width * bytes, 32)) + 64;  // room for libswscale's spill
  target.data[0] = scaler.scratch(std::size_t(target.stride[0]) * target.height);
  if (target.data[0] == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = scaler.scale(source, target, flags);
  if (FAILED(hr)) return hr;
  orient(target.data[0], target.stride[0], target.width, target.height, bytes, orientation, topLeft, -stride);
  return S_OK;
}

void drawBlack(const PictureFormat& format, std::uint8_t* picture) {
  std::memset(picture, 0, std::size_t(format.size()));
}

}  // namespace media
