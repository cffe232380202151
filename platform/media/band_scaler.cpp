// SPDX-License-Identifier: LGPL-2.1-or-later
#include "band_scaler.h"

#include <algorithm>
#include <functional>
#include <new>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "slice_team.h"

namespace media {
namespace {

// Smaller bands cost more in waking a helper than they save: a 640x360 picture converts
// whole in a fraction of a millisecond.
constexpr int kMinBandPixels = 256 * 1024;

// Where row `row` of the picture starts in each plane.
void offsetRows(const Planes& picture, int row, std::uint8_t* data[4]) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(picture.format);
  const bool rgb = desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
  for (int p = 0; p < 4; ++p) {
    if (picture.data[p] == nullptr) {
      data[p] = nullptr;
      continue;
    }
    const int shift = !rgb && (p == 1 || p == 2) ? desc->log2_chroma_h : 0;
    data[p] = picture.data[p] + std::ptrdiff_t(row >> shift) * picture.stride[p];
  }
}

int rowAlignment(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  return desc == nullptr ? 1 : 1 << desc->log2_chroma_h;
}

bool isYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0 && desc->nb_components >= 3;
}

// Tells the context the matrix and range of a YUV source or target.
bool describeColours(SwsContext* context, const Planes& from, const Planes& to) {
  if (!isYuv(from.format) && !isYuv(to.format)) return true;
  int *sourceTable = nullptr, *targetTable = nullptr, sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0,
      saturation = 0;
  if (sws_getColorspaceDetails(context, &sourceTable, &sourceRange, &targetTable, &targetRange, &brightness, &contrast,
                               &saturation) < 0)
    return true;  // a conversion without a matrix
  if (isYuv(from.format)) sourceTable = const_cast<int*>(sws_getCoefficients(from.matrix)), sourceRange = from.fullRange;
  if (isYuv(to.format)) targetTable = const_cast<int*>(sws_getCoefficients(to.matrix)), targetRange = to.fullRange;
  return sws_setColorspaceDetails(context, sourceTable, sourceRange, targetTable, targetRange, brightness, contrast,
                                  saturation) >= 0;
}

}  // namespace

BandScaler::~BandScaler() { reset(); }

void BandScaler::reset() {
  for (SwsContext* band : m_bands) sws_freeContext(band);
  m_bands.clear();
  m_firstRows.clear();
}

std::uint8_t* BandScaler::scratch(std::size_t bytes, int which) {
  std::vector<std::uint8_t>& scratch = m_scratch[which];
  try {
    if (scratch.size() < bytes) scratch.resize(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return scratch.data();
}

HRESULT BandScaler::scale(const Planes& from, const Planes& to, int flags) {
  const Geometry geometry{from.width, from.height,    to.width, to.height,   flags,
                          from.format, to.format,      from.matrix, from.fullRange, to.matrix,
                          to.fullRange};
  if (!(geometry == m_geometry) || m_bands.empty()) {
    reset();
    m_geometry = geometry;
    // Only a conversion at the same size is cut: each output row then depends on its own
    // input rows alone, so the bands meet without a seam.
    int bands = 1;
    if (m_team != nullptr && from.width == to.width && from.height == to.height)
      bands = std::clamp(int(std::int64_t(from.width) * from.height / kMinBandPixels), 1, m_team->width());
    const int align = std::max(rowAlignment(from.format), rowAlignment(to.format));
    for (int i = 0; i < bands; ++i) m_firstRows.push_back(from.height * i / bands / align * align);
    m_firstRows.push_back(from.height);
    for (int i = 0; i < bands; ++i) {
      const int rows = m_firstRows[i + 1] - m_firstRows[i];
      const int toRows = bands == 1 ? to.height : rows;
      SwsContext* band = sws_getContext(from.width, rows, from.format, to.width, toRows, to.format, flags, nullptr,
                                        nullptr, nullptr);
      if (band == nullptr || !describeColours(band, from, to)) {
        sws_freeContext(band);
        reset();
        return VFW_E_BAD_VIDEOCX;
      }
      m_bands.push_back(band);
    }
  }
  // One reference captured, so the function needs no memory of its own per picture.
  struct Job {
    const Planes &from, &to;
    BandScaler& self;
  } job{from, to, *this};
  const std::function<void(int)> convert = [&job](int i) {
    BandScaler& s = job.self;
    std::uint8_t* source[4];
    std::uint8_t* target[4];
    offsetRows(job.from, s.m_firstRows[i], source);
    offsetRows(job.to, s.m_bands.size() == 1 ? 0 : s.m_firstRows[i], target);
    sws_scale(s.m_bands[i], source, job.from.stride, 0, s.m_firstRows[i + 1] - s.m_firstRows[i], target, job.to.stride);
  };
  if (m_bands.size() == 1)
    convert(0);
  else
    m_team->run(int(m_bands.size()), convert);
  return S_OK;
}

}  // namespace media
