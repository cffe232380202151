// SPDX-License-Identifier: LGPL-2.1-or-later
#include "picture_converter.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "../baseclasses/formats.h"

namespace media {
namespace {

// Converts pictures held in single memory blocks, RGB or YUV, into RGB of the same size through
// libswscale. layoutOf turns a media type into a pixel format and row order, and both the can
// tests and open rest on it, with AV_PIX_FMT_NONE meaning refused. open must succeed before
// convert, which lays plane pointers over the caller's two buffers on each call and lets the kept
// context do the work.
struct Layout {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  bool rgb = false;        // rows padded to 4 bytes, bottom-up when the height is positive
  bool swapChroma = false; // YV12: V before U
};

// The format block's size and pointer are checked before the cast, and zero sizes are refused, as
// is a negative width.
Layout layoutOf(const AM_MEDIA_TYPE& type) {
  if (!(type.majortype == MEDIATYPE_Video) || !(type.formattype == FORMAT_VideoInfo) ||
      type.cbFormat < sizeof(VIDEOINFOHEADER) || type.pbFormat == nullptr)
    return {};
  const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  if (bmi.biWidth <= 0 || bmi.biHeight == 0) return {};
  const GUID& s = type.subtype;
  // The subtype names and the libav ones run in opposite order: RGB24 has blue first in memory.
  if (s == MEDIASUBTYPE_RGB24) return {AV_PIX_FMT_BGR24, true};
  if (s == MEDIASUBTYPE_RGB32) return {AV_PIX_FMT_BGR0, true};
  if (s == MEDIASUBTYPE_ARGB32) return {AV_PIX_FMT_BGRA, true};
  if (s == MEDIASUBTYPE_RGB555) return {AV_PIX_FMT_RGB555LE, true};
  if (s == MEDIASUBTYPE_RGB565) return {AV_PIX_FMT_RGB565LE, true};
  if (s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_IYUV) return {AV_PIX_FMT_YUV420P, false};
  if (s == MEDIASUBTYPE_YV12) return {AV_PIX_FMT_YUV420P, false, true};
  if (s == MEDIASUBTYPE_YUY2) return {AV_PIX_FMT_YUYV422, false};
  if (s == MEDIASUBTYPE_UYVY) return {AV_PIX_FMT_UYVY422, false};
  return {};
}

// Checks nothing: the type must have passed layoutOf.
const BITMAPINFOHEADER& bitmapOf(const AM_MEDIA_TYPE& type) {
  return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
}

// Plane pointers and strides of a picture in memory; RGB rows run bottom-up when `bottomUp`.
void planes(const Layout& layout, const BITMAPINFOHEADER& bmi, std::uint8_t* data, std::uint8_t* pointers[4],
            int strides[4]) {
  const int width = bmi.biWidth, height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  if (layout.rgb) {
    const int stride = int(dibImageSize(width, 1, bmi.biBitCount));
    const bool bottomUp = bmi.biHeight > 0;
    // For 640x480 in 24 bits the stride is 1920, so bottom-up starts at data + 1920 * 479 and
    // steps by -1920.
    pointers[0] = bottomUp ? data + std::size_t(stride) * (height - 1) : data;
    strides[0] = bottomUp ? -stride : stride;
    return;
  }
  // Alignment 1 means YUV rows without padding.
  av_image_fill_arrays(pointers, strides, data, layout.format, width, height, 1);
  // Both chroma planes have the same stride, so swapping the pointers is enough.
  if (layout.swapChroma) std::swap(pointers[1], pointers[2]);
}

}  // namespace

struct PictureConverter::State {
  ~State() { sws_freeContext(scale); }
  SwsContext* scale = nullptr;
  Layout from, to;
  BITMAPINFOHEADER fromBitmap{}, toBitmap{};
};

// Defaulted here, where State is complete, as its deletion needs.
PictureConverter::PictureConverter() = default;
PictureConverter::~PictureConverter() = default;

bool PictureConverter::canRead(const AM_MEDIA_TYPE& type) { return layoutOf(type).format != AV_PIX_FMT_NONE; }

bool PictureConverter::canWrite(const AM_MEDIA_TYPE& type) {
  const Layout layout = layoutOf(type);
  return layout.rgb && (layout.format == AV_PIX_FMT_BGR24 || layout.format == AV_PIX_FMT_BGR0);
}

HRESULT PictureConverter::open(const AM_MEDIA_TYPE& from, const AM_MEDIA_TYPE& to) {
  if (!canRead(from) || !canWrite(to)) return VFW_E_TYPE_NOT_ACCEPTED;
  m_state = std::make_unique<State>();
  State& s = *m_state;
  s.from = layoutOf(from);
  s.to = layoutOf(to);
  s.fromBitmap = bitmapOf(from);
  s.toBitmap = bitmapOf(to);
  const int width = s.fromBitmap.biWidth, height = std::abs(s.fromBitmap.biHeight);
  // Signs are ignored: a bottom-up source may go to a top-down target, and planes does the flip.
  if (s.toBitmap.biWidth != width || std::abs(s.toBitmap.biHeight) != height) return VFW_E_TYPE_NOT_ACCEPTED;
  s.scale = sws_getContext(width, height, s.from.format, width, height, s.to.format, SWS_BICUBIC, nullptr, nullptr, nullptr);
  return s.scale != nullptr ? S_OK : VFW_E_BAD_VIDEOCX;
}

HRESULT PictureConverter::convert(const std::uint8_t* from, std::uint8_t* to) {
  if (!m_state) return E_UNEXPECTED;
  State& s = *m_state;
  std::uint8_t* source[4] = {}, *target[4] = {};
  int sourceStrides[4] = {}, targetStrides[4] = {};
  // planes takes writable pointers for both sides; the source is only read.
  planes(s.from, s.fromBitmap, const_cast<std::uint8_t*>(from), source, sourceStrides);
  planes(s.to, s.toBitmap, to, target, targetStrides);
  sws_scale(s.scale, source, sourceStrides, 0, std::abs(s.fromBitmap.biHeight), target, targetStrides);
  return S_OK;
}

}  // namespace media
