// SPDX-License-Identifier: LGPL-2.1-or-later
#include "rgb_to_yuv.h"

#include <algorithm>
#include <atomic>

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include "awake_team.h"

namespace media {
namespace {

// The coding is done here, on rows split into planes by libyuv, in plain loops the compiler
// turns into vector code: libyuv has no BT.709 coding of RGB, and its BT.601 one takes 7-bit
// weights, 3 levels off on saturated blue. Luma takes 8-bit weights in 16 bits (within 0.4
// of a level of exact before rounding); chroma, a quarter as much work, 16-bit weights in 32
// bits. Limited range spans 219 levels of luma and 224 of chroma.
constexpr int kShift = 16;
constexpr int fixed(double value, int shift) { return int(value * (1 << shift) + (value < 0 ? -0.5 : 0.5)); }

struct Weights {
  std::uint16_t yr, yg, yb;
  int ur, ug, ub, vr, vg, vb;
};

constexpr Weights weightsOf(double kR, double kB) {
  const double kG = 1 - kR - kB;
  return {std::uint16_t(fixed(kR * 219 / 255, 8)), std::uint16_t(fixed(kG * 219 / 255, 8)),
          std::uint16_t(fixed(kB * 219 / 255, 8)),
          fixed(-kR / (2 * (1 - kB)) * 224 / 255, kShift), fixed(-kG / (2 * (1 - kB)) * 224 / 255, kShift),
          fixed(0.5 * 224 / 255, kShift),
          fixed(0.5 * 224 / 255, kShift), fixed(-kG / (2 * (1 - kR)) * 224 / 255, kShift),
          fixed(-kB / (2 * (1 - kR)) * 224 / 255, kShift)};
}
constexpr Weights kBt601 = weightsOf(0.299, 0.114), kBt709 = weightsOf(0.2126, 0.0722);
constexpr std::uint16_t kLumaOffset = (16 << 8) + (1 << 7);
constexpr int kChromaOffset = (128 << (kShift + 2)) + (1 << (kShift + 1));  // for sums of four

// Widest picture a band converts; wider ones go a row pair at a time in several pieces.
constexpr int kPiece = 2048;

struct Planar {
  std::uint8_t b[2][kPiece], g[2][kPiece], r[2][kPiece];
};

void lumaRow(const Weights& w, const std::uint8_t* __restrict b, const std::uint8_t* __restrict g, const std::uint8_t* __restrict r,
             std::uint8_t* __restrict y, int width) {
  for (int x = 0; x < width; ++x)
    y[x] = std::uint8_t(std::uint16_t(w.yb * b[x] + w.yg * g[x] + w.yr * r[x] + kLumaOffset) >> 8);
}

// Limited range keeps every chroma within 16..240: no clamping needed.
inline std::uint8_t chroma(int cr, int cg, int cb, int r, int g, int b) {
  return std::uint8_t((cr * r + cg * g + cb * b + kChromaOffset) >> (kShift + 2));
}

// The chroma of each pair of columns in the two rows; an odd last column pairs with itself.
void chromaRow(const Weights& w, const Planar& p, std::uint8_t* __restrict u, std::uint8_t* __restrict v, int width) {
  const int pairs = width / 2;
  for (int x = 0; x < pairs; ++x) {
    const int b = p.b[0][2 * x] + p.b[0][2 * x + 1] + p.b[1][2 * x] + p.b[1][2 * x + 1];
    const int g = p.g[0][2 * x] + p.g[0][2 * x + 1] + p.g[1][2 * x] + p.g[1][2 * x + 1];
    const int r = p.r[0][2 * x] + p.r[0][2 * x + 1] + p.r[1][2 * x] + p.r[1][2 * x + 1];
    u[x] = chroma(w.ur, w.ug, w.ub, r, g, b);
    v[x] = chroma(w.vr, w.vg, w.vb, r, g, b);
  }
  if (width % 2 != 0) {
    const int last = width - 1;
    const int b = 2 * (p.b[0][last] + p.b[1][last]), g = 2 * (p.g[0][last] + p.g[1][last]),
              r = 2 * (p.r[0][last] + p.r[1][last]);
    u[pairs] = chroma(w.ur, w.ug, w.ub, r, g, b);
    v[pairs] = chroma(w.vr, w.vg, w.vb, r, g, b);
  }
}

void codeRows(const Weights& w, const RgbPicture& from, const I420Planes& to, int top, int bottom) {
  Planar planar;
  std::uint8_t packed[3 * kPiece];  // a 32-bit row as 24-bit
  // Picture row `row` is memory row height - 1 - row.
  const auto rowOf = [&](int row) { return from.bottomUp + std::ptrdiff_t(from.stride) * (from.height - 1 - row); };
  for (int row = top; row < bottom; row += 2) {
    const int rows = row + 1 < from.height ? 2 : 1;  // an odd last row pairs with itself
    for (int left = 0; left < from.width; left += kPiece) {
      const int width = std::min(kPiece, from.width - left);
      for (int i = 0; i < rows; ++i) {
        const std::uint8_t* bgr = rowOf(row + i) + std::ptrdiff_t(from.bytesPerPixel) * left;
        if (from.bytesPerPixel == 4) {
          libyuv::ARGBToRGB24(bgr, 0, packed, 0, width, 1);
          bgr = packed;
        }
        // libyuv names the planes by byte order: its first is our blue.
        libyuv::SplitRGBPlane(bgr, 0, planar.b[i], 0, planar.g[i], 0, planar.r[i], 0, width, 1);
        lumaRow(w, planar.b[i], planar.g[i], planar.r[i], to.data[0] + std::ptrdiff_t(to.stride[0]) * (row + i) + left,
                width);
      }
      if (rows == 1) {
        std::copy_n(planar.b[0], width, planar.b[1]);
        std::copy_n(planar.g[0], width, planar.g[1]);
        std::copy_n(planar.r[0], width, planar.r[1]);
      }
      chromaRow(w, planar, to.data[1] + std::ptrdiff_t(to.stride[1]) * (row / 2) + left / 2,
                to.data[2] + std::ptrdiff_t(to.stride[2]) * (row / 2) + left / 2, width);
    }
  }
}

// A band of rows takes well under a millisecond, yet is long enough that handing it over costs
// little beside it.
constexpr int kBandRows = 32;

}  // namespace

YuvMatrix untaggedMatrix(int height) { return height >= 720 ? YuvMatrix::bt709 : YuvMatrix::bt601; }

bool rgbToI420(const RgbPicture& from, YuvMatrix matrix, const I420Planes& to, int top, int bottom) {
  if ((from.bytesPerPixel != 3 && from.bytesPerPixel != 4) || top % 2 != 0 || top < 0 || bottom > from.height ||
      top >= bottom || from.width <= 0)
    return false;
  codeRows(matrix == YuvMatrix::bt709 ? kBt709 : kBt601, from, to, top, bottom);
  return true;
}

bool rgbToI420(const RgbPicture& from, YuvMatrix matrix, const I420Planes& to, AwakeTeam* team) {
  const int bands = (from.height + kBandRows - 1) / kBandRows;
  if (team == nullptr || bands < 2) return rgbToI420(from, matrix, to, 0, from.height);
  struct Job {
    const RgbPicture& from;
    YuvMatrix matrix;
    const I420Planes& to;
    std::atomic<bool> ok{true};
  } job{from, matrix, to};
  team->run(bands, [](void* context, int band) {
    Job& j = *static_cast<Job*>(context);
    const int top = band * kBandRows;
    if (!rgbToI420(j.from, j.matrix, j.to, top, std::min(top + kBandRows, j.from.height)))
      j.ok.store(false, std::memory_order_relaxed);
  }, &job);
  return job.ok.load(std::memory_order_relaxed);
}

}  // namespace media
