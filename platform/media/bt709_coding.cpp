#include "bt709_coding.h"

#include <algorithm>
#include <cmath>

namespace media {
namespace {

// BT.709's luma weights; limited range spans 219 levels of luma and 224 of chroma.
constexpr double kR = 0.2126, kB = 0.0722, kG = 1 - kR - kB;
constexpr int kShift = 16;
constexpr int fixed(double value) { return int(value * (1 << kShift) + (value < 0 ? -0.5 : 0.5)); }
constexpr int kYr = fixed(kR * 219 / 255), kYg = fixed(kG * 219 / 255), kYb = fixed(kB * 219 / 255);
constexpr int kUr = fixed(-kR / (2 * (1 - kB)) * 224 / 255), kUg = fixed(-kG / (2 * (1 - kB)) * 224 / 255),
              kUb = fixed(0.5 * 224 / 255);
constexpr int kVr = fixed(0.5 * 224 / 255), kVg = fixed(-kG / (2 * (1 - kR)) * 224 / 255),
              kVb = fixed(-kB / (2 * (1 - kR)) * 224 / 255);

inline std::uint8_t luma(const std::uint8_t* bgr) {
  return std::uint8_t((kYb * bgr[0] + kYg * bgr[1] + kYr * bgr[2] + (16 << kShift) + (1 << (kShift - 1))) >> kShift);
}

// From sums of four pixels: a quarter, then offset and rounded.
inline std::uint8_t chroma(int cr, int cg, int cb, int r, int g, int b) {
  const int value = (cr * r + cg * g + cb * b + (128 << (kShift + 2)) + (1 << (kShift + 1))) >> (kShift + 2);
  return std::uint8_t(std::clamp(value, 0, 255));
}

}  // namespace

void codeBt709(const std::uint8_t* bottomUpBgr, std::size_t stride, int width, int height, const YuvPlanes& to) {
  // Picture row `row` is memory row height - 1 - row.
  const auto rowOf = [&](int row) { return bottomUpBgr + std::ptrdiff_t(stride) * (height - 1 - row); };
  for (int top = 0; top < height; top += 2) {
    const int bottom = std::min(top + 1, height - 1);  // an odd last row pairs with itself
    const std::uint8_t *upper = rowOf(top), *lower = rowOf(bottom);
    std::uint8_t* yUpper = to.data[0] + std::ptrdiff_t(to.stride[0]) * top;
    std::uint8_t* yLower = to.data[0] + std::ptrdiff_t(to.stride[0]) * bottom;
    std::uint8_t* u = to.data[1] + std::ptrdiff_t(to.stride[1]) * (top / 2);
    std::uint8_t* v = to.data[2] + std::ptrdiff_t(to.stride[2]) * (top / 2);
    for (int x = 0; x < width; ++x) yUpper[x] = luma(upper + 3 * x);
    if (bottom != top)
      for (int x = 0; x < width; ++x) yLower[x] = luma(lower + 3 * x);
    for (int x = 0; x < width; x += 2) {
      const int right = std::min(x + 1, width - 1);  // an odd last column pairs with itself
      const std::uint8_t *a = upper + 3 * x, *b = upper + 3 * right, *c = lower + 3 * x, *d = lower + 3 * right;
      const int sb = a[0] + b[0] + c[0] + d[0], sg = a[1] + b[1] + c[1] + d[1], sr = a[2] + b[2] + c[2] + d[2];
      u[x / 2] = chroma(kUr, kUg, kUb, sr, sg, sb);
      v[x / 2] = chroma(kVr, kVg, kVb, sr, sg, sb);
    }
  }
}

}  // namespace media
