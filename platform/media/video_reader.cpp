// SPDX-License-Identifier: LGPL-2.1-or-later
#include "video_reader.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "picture_colour.h"
#include "rgb_to_yuv.h"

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
  // Nothing before the frame on screen at the media time is shown from here on: what goes
  // back seeks again.
  if (behind || farAhead || !m_started) m_decoder.skipBefore(mediaTime - kSlack);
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

namespace {

// Where a frame goes in a picture of the group's format: turned upright and at its pixel
// aspect, fitted into the group's size at the group's own pixel aspect, black around it.
struct Placement {
  Orientation orientation;
  int left = 0, top = 0, width = 0, height = 0;
  bool whole(const PictureFormat& format) const { return width == format.width && height == format.height; }
};

Placement place(const AVFrame& frame, const PictureFormat& format) {
  Placement p;
  p.orientation = orientationOf(frame);
  AVRational sar = frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0 ? frame.sample_aspect_ratio
                                                                                            : AVRational{1, 1};
  int shownWidth = frame.width, shownHeight = frame.height;
  if (p.orientation.swapsSides()) std::swap(shownWidth, shownHeight), sar = av_inv_q(sar);
  const int aspectX = std::max(format.pixelAspectX, 1), aspectY = std::max(format.pixelAspectY, 1);
  const double shape = double(shownWidth) * sar.num * aspectY / (double(shownHeight) * sar.den * aspectX);
  int width = format.width, height = int(format.width / shape + 0.5);
  if (height > format.height) height = format.height, width = int(format.height * shape + 0.5);
  // Within a line of the whole height or width is rounding: woven fields must not be scaled
  // by a line, nor a picture by a column.
  if (std::abs(height - format.height) <= 1) height = format.height;
  if (std::abs(width - format.width) <= 1) width = format.width;
  // 4:2:0 samples colour in 2x2 blocks: the picture starts and ends on a block's edge.
  const int even = format.i420 ? 2 : 1;
  p.width = std::clamp(width / even * even, even, format.width);
  p.height = std::clamp(height / even * even, even, format.height);
  p.left = (format.width - p.width) / 2 / even * even;
  p.top = (format.height - p.height) / 2 / even * even;
  return p;
}

HRESULT drawRgb(const AVFrame& frame, const PictureFormat& format, std::uint8_t* picture, BandScaler& scaler) {
  const Placement placed = place(frame, format);
  const Orientation orientation = placed.orientation;
  const int left = placed.left, top = placed.top, width = placed.width, height = placed.height;
  if (!placed.whole(format)) drawBlack(format, picture);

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

// The planes of a 4:2:0 picture of the format, from its top left corner `left`, `top` (even).
Planes i420Planes(const PictureFormat& format, std::uint8_t* picture, int left = 0, int top = 0) {
  Planes planes;
  planes.format = AV_PIX_FMT_YUV420P;
  planes.matrix = untaggedMatrix(format.height) == YuvMatrix::bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
  const std::ptrdiff_t luma = std::ptrdiff_t(format.width) * format.height;
  planes.data[0] = picture + std::ptrdiff_t(top) * format.width + left;
  planes.data[1] = picture + luma + std::ptrdiff_t(top / 2) * (format.width / 2) + left / 2;
  planes.data[2] = picture + luma + luma / 4 + std::ptrdiff_t(top / 2) * (format.width / 2) + left / 2;
  planes.stride[0] = format.width;
  planes.stride[1] = planes.stride[2] = format.width / 2;
  planes.width = format.width - left;
  planes.height = format.height - top;
  return planes;
}

// Planar YUV, whose samples a change of size or depth keeps in their matrix.
bool isPlanarYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  constexpr std::uint64_t kNot = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                 AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
  return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_PLANAR) != 0 && (desc->flags & kNot) == 0 &&
         desc->nb_components >= 3;
}

// BT.470 BG and SMPTE 170M are the same matrix; so are the others to themselves alone.
bool sameMatrix(AVColorSpace a, AVColorSpace b) {
  const auto family = [](AVColorSpace m) { return m == AVCOL_SPC_SMPTE170M ? AVCOL_SPC_BT470BG : m; };
  return family(a) == family(b);
}

HRESULT drawI420(const AVFrame& frame, const PictureFormat& format, std::uint8_t* picture, BandScaler& scaler) {
  const Placement placed = place(frame, format);
  const PictureColour colour = colourOf(frame);
  const Planes target = i420Planes(format, picture, placed.left, placed.top);
  const AVPixelFormat pixels = AVPixelFormat(frame.format);
  if (!placed.orientation.upright() || !isPlanarYuv(pixels) || !sameMatrix(colour.matrix, target.matrix)) {
    // Through RGB: turned, or coded in another matrix, or not YUV at all.
    PictureFormat rgb{format.width, format.height, 24};
    rgb.pixelAspectX = format.pixelAspectX;
    rgb.pixelAspectY = format.pixelAspectY;
    std::uint8_t* bgr = scaler.scratch(std::size_t(rgb.size()), 1);
    if (bgr == nullptr) return E_OUTOFMEMORY;
    if (HRESULT hr = drawRgb(frame, rgb, bgr, scaler); FAILED(hr)) return hr;
    const Planes whole = i420Planes(format, picture);
    const I420Planes to{{whole.data[0], whole.data[1], whole.data[2]}, {whole.stride[0], whole.stride[1], whole.stride[2]}};
    const RgbPicture from{bgr, std::size_t(rgb.stride()), 3, rgb.width, rgb.height};
    return rgbToI420(from, untaggedMatrix(format.height), to) ? S_OK : E_UNEXPECTED;
  }
  if (!placed.whole(format)) drawBlack(format, picture);
  if (pixels == AV_PIX_FMT_YUV420P && !colour.fullRange && frame.width == placed.width &&
      frame.height == placed.height) {
    // The group's own format and size: the decoder's picture as it is.
    for (int p = 0; p < 3; ++p)
      av_image_copy_plane(target.data[p], target.stride[p], frame.data[p], frame.linesize[p], p == 0 ? frame.width : frame.width / 2,
                          p == 0 ? frame.height : frame.height / 2);
    return S_OK;
  }
  Planes source;
  for (int p = 0; p < 4; ++p) source.data[p] = frame.data[p], source.stride[p] = frame.linesize[p];
  source.width = frame.width;
  source.height = frame.height;
  source.format = pixels;
  source.matrix = colour.matrix;
  source.fullRange = colour.fullRange;
  // libswscale writes whole groups of samples past a row's end: into padded planes of the
  // scaler's own, copied into the picture from there.
  Planes scaled = target;
  scaled.width = placed.width;
  scaled.height = placed.height;
  scaled.stride[0] = FFALIGN(placed.width, 64) + 64;
  scaled.stride[1] = scaled.stride[2] = FFALIGN(placed.width / 2, 64) + 64;
  const std::size_t luma = std::size_t(scaled.stride[0]) * placed.height;
  const std::size_t chroma = std::size_t(scaled.stride[1]) * (placed.height / 2);
  std::uint8_t* memory = scaler.scratch(luma + 2 * chroma + 64, 1);
  if (memory == nullptr) return E_OUTOFMEMORY;
  scaled.data[0] = memory;
  scaled.data[1] = memory + luma;
  scaled.data[2] = memory + luma + chroma;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixels);
  const int flags = SWS_BILINEAR | (desc->comp[0].depth > 8 ? SWS_ACCURATE_RND : 0);
  if (HRESULT hr = scaler.scale(source, scaled, flags); FAILED(hr)) return hr;
  for (int p = 0; p < 3; ++p)
    av_image_copy_plane(target.data[p], target.stride[p], scaled.data[p], scaled.stride[p],
                        p == 0 ? placed.width : placed.width / 2, p == 0 ? placed.height : placed.height / 2);
  return S_OK;
}

}  // namespace

HRESULT drawFrame(const AVFrame& frame, const PictureFormat& format, std::uint8_t* picture, BandScaler& scaler) {
  return format.i420 ? drawI420(frame, format, picture, scaler) : drawRgb(frame, format, picture, scaler);
}

void drawBlack(const PictureFormat& format, std::uint8_t* picture) {
  if (!format.i420) {
    std::memset(picture, 0, std::size_t(format.size()));
    return;
  }
  const std::size_t luma = std::size_t(format.width) * std::size_t(format.height);
  std::memset(picture, 16, luma);
  std::memset(picture + luma, 128, luma / 2);
}

}  // namespace media
