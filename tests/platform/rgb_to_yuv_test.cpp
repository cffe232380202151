// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <platform/media/awake_team.h>
#include <platform/media/rgb_to_yuv.h>

namespace {

using media::YuvMatrix;

struct Yuv {
  int width, height;
  std::vector<std::uint8_t> planes[3];
  // Points into `planes`, so a copied Yuv would still refer to the buffers of the one it was
  // copied from.
  media::I420Planes to;

  Yuv(int w, int h) : width(w), height(h) {
    // Rounded up so that an odd last column or row keeps its chroma: 5 by 3 gives 3 by 2.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    planes[0].assign(std::size_t(w) * h, 0);
    planes[1].assign(std::size_t(cw) * ch, 0);
    planes[2].assign(std::size_t(cw) * ch, 0);
    for (int p = 0; p < 3; ++p) to.data[p] = planes[p].data(), to.stride[p] = p == 0 ? w : cw;
  }
};

// The exact luma of one pixel.
double luma(double kr, double kb, const std::uint8_t* bgr) {
  // Limited range: black gives 16 and white 16 + 219 = 235.
  return 16 + (kr * bgr[2] + (1 - kr - kb) * bgr[1] + kb * bgr[0]) * 219 / 255;
}

struct SizeCase {
  int width, height;
};

// Odd last rows and columns, a picture of one pixel, bands with a short last one, and rows
// wider than the converter takes at once.
class RgbToYuv : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RgbToYuv, MatchesTheExactCodingWhateverTheLayoutOrBands) {
  const auto [width, height] = GetParam();
  // The fixed seed gives the same picture on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // The fourth byte of each bgrx pixel stays 0, as only three are copied.
  std::vector<std::uint8_t> bgr(std::size_t(width) * 3 * height), bgrx(std::size_t(width) * 4 * height);
  for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = std::uint8_t(random());
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
    for (int c = 0; c < 3; ++c) bgrx[4 * i + c] = bgr[3 * i + c];
  media::AwakeTeam team(2);
  for (const YuvMatrix matrix : {YuvMatrix::bt601, YuvMatrix::bt709}) {
    const double kr = matrix == YuvMatrix::bt709 ? 0.2126 : 0.299, kb = matrix == YuvMatrix::bt709 ? 0.0722 : 0.114;
    Yuv whole(width, height), banded(width, height), wide(width, height);
    ASSERT_TRUE(media::rgbToI420({bgr.data(), std::size_t(width) * 3, 3, width, height}, matrix, whole.to));
    ASSERT_TRUE(media::rgbToI420({bgr.data(), std::size_t(width) * 3, 3, width, height}, matrix, banded.to, &team));
    ASSERT_TRUE(media::rgbToI420({bgrx.data(), std::size_t(width) * 4, 4, width, height}, matrix, wide.to, &team));
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(banded.planes[p], whole.planes[p]) << "plane " << p;
      EXPECT_EQ(wide.planes[p], whole.planes[p]) << "plane " << p;
    }
    // Bottom-up: picture row y is memory row height - 1 - y.
    const auto pixel = [&](int x, int y) { return &bgr[(std::size_t(height - 1 - y) * width + x) * 3]; };
    double worstLuma = 0, worstChroma = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        worstLuma = std::max(worstLuma, std::abs(whole.planes[0][std::size_t(y) * width + x] - luma(kr, kb, pixel(x, y))));
    const int cw = (width + 1) / 2;
    for (int y = 0; y < height; y += 2)
      for (int x = 0; x < width; x += 2) {
        // Chroma is computed from the mean colour of each 2 by 2 block.
        double b = 0, g = 0, r = 0;
        for (const int dy : {0, 1})
          for (const int dx : {0, 1}) {
            // Past the edge the last column or row is repeated: at width 5, the block at x = 4
            // takes column 4 twice.
            const std::uint8_t* p = pixel(std::min(x + dx, width - 1), std::min(y + dy, height - 1));
            b += p[0] / 4.0, g += p[1] / 4.0, r += p[2] / 4.0;
          }
        const double l = kr * r + (1 - kr - kb) * g + kb * b;
        // Full blue has b - l = 255 * (1 - kb), which gives 127.5, then 112 after scaling, so u
        // peaks at 240.
        const double u = 128 + (b - l) / (2 * (1 - kb)) * 224 / 255, v = 128 + (r - l) / (2 * (1 - kr)) * 224 / 255;
        const std::size_t at = std::size_t(y / 2) * cw + x / 2;
        worstChroma = std::max({worstChroma, std::abs(whole.planes[1][at] - u), std::abs(whole.planes[2][at] - v)});
      }
    // Luma may be off by nearly a whole level, while chroma must be almost exactly the nearest
    // value.
    EXPECT_LE(worstLuma, 0.9) << (matrix == YuvMatrix::bt709 ? "BT.709" : "BT.601");
    EXPECT_LE(worstChroma, 0.51) << (matrix == YuvMatrix::bt709 ? "BT.709" : "BT.601");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RgbToYuv,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{5, 3}, SizeCase{33, 65}, SizeCase{2051, 70}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(RgbToYuvRows, RefusesWhatItCannotRead) {
  std::uint8_t pixels[16] = {};
  Yuv yuv(2, 2);
  EXPECT_FALSE(media::rgbToI420({pixels, 4, 2, 2, 2}, YuvMatrix::bt601, yuv.to));       // 16-bit pixels
  // The last two arguments are the range of rows. A chroma row is made from two picture rows, so a
  // range starting at row 1 would split a pair.
  EXPECT_FALSE(media::rgbToI420({pixels, 6, 3, 2, 2}, YuvMatrix::bt601, yuv.to, 1, 2));  // an odd first row
}

}  // namespace
