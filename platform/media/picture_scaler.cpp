// SPDX-License-Identifier: LGPL-2.1-or-later
#include "picture_scaler.h"

#include <cstdlib>

extern "C" {
#include <libswscale/swscale.h>
}

#include "../baseclasses/formats.h"

namespace media {
namespace {

// Scales RGB pictures to upright 32-bit ones. formatOf decides which media types are readable, for
// canRead and open alike, and checks the format block before its header is read. open stores the
// source geometry and the libswscale context that scale then uses, so scale needs a successful
// open first.
AVPixelFormat formatOf(const AM_MEDIA_TYPE& type) {
  if (!(type.majortype == MEDIATYPE_Video) || !(type.formattype == FORMAT_VideoInfo) ||
      type.cbFormat < sizeof(VIDEOINFOHEADER) || type.pbFormat == nullptr)
    return AV_PIX_FMT_NONE;
  const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  // A negative height is valid and means rows stored top-down.
  if (bmi.biWidth <= 0 || bmi.biHeight == 0) return AV_PIX_FMT_NONE;
  if (type.subtype == MEDIASUBTYPE_RGB24 && bmi.biBitCount == 24) return AV_PIX_FMT_BGR24;
  if (type.subtype == MEDIASUBTYPE_RGB32 && bmi.biBitCount == 32) return AV_PIX_FMT_BGR0;
  if (type.subtype == MEDIASUBTYPE_ARGB32 && bmi.biBitCount == 32) return AV_PIX_FMT_BGR0;  // shown opaque
  return AV_PIX_FMT_NONE;
}

}  // namespace

PictureScaler::~PictureScaler() { sws_freeContext(m_context); }

bool PictureScaler::canRead(const AM_MEDIA_TYPE& type) { return formatOf(type) != AV_PIX_FMT_NONE; }

HRESULT PictureScaler::open(const AM_MEDIA_TYPE& from, int width, int height) {
  const AVPixelFormat format = formatOf(from);
  if (format == AV_PIX_FMT_NONE) return VFW_E_TYPE_NOT_ACCEPTED;
  if (width <= 0 || height <= 0) return E_INVALIDARG;
  const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(from.pbFormat)->bmiHeader;
  m_fromWidth = bmi.biWidth;
  m_fromHeight = std::abs(bmi.biHeight);
  // The size of a one-row image serves as the stride.
  m_fromStride = int(dibImageSize(bmi.biWidth, 1, bmi.biBitCount));
  m_bottomUp = bmi.biHeight > 0;
  m_toHeight = height;
  // Returns the same context when the parameters match, otherwise frees it and makes another. On
  // failure m_context becomes null, which the destructor can still free.
  m_context = sws_getCachedContext(m_context, m_fromWidth, m_fromHeight, format, width, height, AV_PIX_FMT_BGR0,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  return m_context != nullptr ? S_OK : E_OUTOFMEMORY;
}

void PictureScaler::scale(const std::uint8_t* from, std::uint8_t* bgrx, int stride) {
  // Bottom-up rows are read from the last row in memory upward, so the picture comes out upright.
  const std::uint8_t* source[4] = {m_bottomUp ? from + std::ptrdiff_t(m_fromStride) * (m_fromHeight - 1) : from};
  // With 4 rows of 12 bytes stored bottom-up, reading starts at byte 36 and steps by -12 down to
  // 0.
  const int sourceStrides[4] = {m_bottomUp ? -m_fromStride : m_fromStride};
  std::uint8_t* target[4] = {bgrx};
  const int targetStrides[4] = {stride};
  sws_scale(m_context, source, sourceStrides, 0, m_fromHeight, target, targetStrides);
}

}  // namespace media
