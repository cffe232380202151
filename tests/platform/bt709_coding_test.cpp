#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <platform/media/bt709_coding.h>

namespace {

struct Colour {
  const char* name;
  std::uint8_t r, g, b;
  int y, u, v;  // BT.709, limited range
};

// The primaries, their mixtures and the ends of the scale, as BT.709 defines them.
const Colour kColours[] = {
    {"black", 0, 0, 0, 16, 128, 128},      {"white", 255, 255, 255, 235, 128, 128},
    {"red", 255, 0, 0, 63, 102, 240},      {"green", 0, 255, 0, 173, 42, 26},
    {"blue", 0, 0, 255, 32, 240, 118},     {"yellow", 255, 255, 0, 219, 16, 138},
    {"cyan", 0, 255, 255, 188, 154, 16},   {"magenta", 255, 0, 255, 78, 214, 230},
    {"grey", 128, 128, 128, 126, 128, 128},
};

// Each colour as a 2x2 block of a 3-row picture, whose last row pairs with itself.
TEST(Bt709Coding, EachColourToItsLevels) {
  for (const Colour& c : kColours) {
    const int width = 2, height = 3, stride = 8;
    std::vector<std::uint8_t> bgr(std::size_t(stride) * height, 0);
    for (int row = 0; row < height; ++row)
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &bgr[std::size_t(row * stride + 3 * x)];
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
      }
    std::vector<std::uint8_t> y(width * height), u(2), v(2);
    media::codeBt709(bgr.data(), stride, width, height, {{y.data(), u.data(), v.data()}, {width, 1, 1}});
    for (std::uint8_t level : y) EXPECT_EQ(level, c.y) << c.name;
    for (int row = 0; row < 2; ++row) {
      EXPECT_EQ(u[std::size_t(row)], c.u) << c.name << ", chroma row " << row;
      EXPECT_EQ(v[std::size_t(row)], c.v) << c.name << ", chroma row " << row;
    }
  }
}

// Chroma is the average of its block, the rows read bottom-up: red over blue in the picture
// (blue first in memory) gives the mean of the two in one sample, red's luma on top.
TEST(Bt709Coding, ChromaAveragesItsBlockAndRowsRunBottomUp) {
  const std::uint8_t bgr[] = {255, 0, 0, 255, 0, 0, /* the picture's bottom row: blue */
                              0, 0, 255, 0, 0, 255 /* its top row: red */};
  std::uint8_t y[4], u = 0, v = 0;
  media::codeBt709(bgr, 6, 2, 2, {{y, &u, &v}, {2, 1, 1}});
  EXPECT_EQ(y[0], 63);  // red, on top
  EXPECT_EQ(y[2], 32);  // blue, below
  EXPECT_EQ(u, (102 + 240 + 1) / 2);
  EXPECT_EQ(v, (240 + 118 + 1) / 2);
}

}  // namespace
