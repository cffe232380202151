// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <platform/media/picture_orientation.h>

namespace {

using media::Orientation;

constexpr std::int32_t kOne = 1 << 16, kW = 1 << 30;

// Display matrices as files carry them (16.16, the last column 2.30), and what they ask for.
struct MatrixCase {
  const char* name;
  std::int32_t matrix[9];
  int quarterTurns;
  bool mirrored;
};

const MatrixCase kMatrices[] = {
    {"identity", {kOne, 0, 0, 0, kOne, 0, 0, 0, kW}, 0, false},
    {"a quarter counterclockwise", {0, -kOne, 0, kOne, 0, 0, 0, 0, kW}, 3, false},
    {"a quarter clockwise", {0, kOne, 0, -kOne, 0, 0, 0, 0, kW}, 1, false},
    {"a half turn", {-kOne, 0, 0, 0, -kOne, 0, 0, 0, kW}, 2, false},
    {"mirrored", {-kOne, 0, 0, 0, kOne, 0, 0, 0, kW}, 0, true},
    {"mirrored upside down", {kOne, 0, 0, 0, -kOne, 0, 0, 0, kW}, 2, true},
    {"turned and mirrored", {0, -kOne, 0, -kOne, 0, 0, 0, 0, kW}, 3, true},
    {"off the grid by 10 degrees", {64540, -11380, 0, 11380, 64540, 0, 0, 0, kW}, 0, false},
};

TEST(PictureOrientation, DisplayMatricesToTheNearestQuarterTurn) {
  for (const MatrixCase& c : kMatrices) {
    const Orientation o = media::orientationOf(c.matrix);
    EXPECT_EQ(o.quarterTurns, c.quarterTurns) << c.name;
    EXPECT_EQ(o.mirrored, c.mirrored) << c.name;
  }
  EXPECT_TRUE(media::orientationOf(nullptr).upright());
  const std::int32_t empty[9] = {};
  EXPECT_TRUE(media::orientationOf(empty).upright()) << "a matrix of zeros says nothing";
}

// A picture of 3 x 2 elements "abc" over "def", turned every way: each target row, top first.
struct TurnCase {
  Orientation orientation;
  std::vector<std::string> rows;
};

TEST(PictureOrientation, ElementsLandWhereTheTurnPutsThem) {
  const TurnCase cases[] = {
      {{0, false}, {"abc", "def"}}, {{1, false}, {"da", "eb", "fc"}}, {{2, false}, {"fed", "cba"}},
      {{3, false}, {"cf", "be", "ad"}}, {{0, true}, {"cba", "fed"}}, {{1, true}, {"ad", "be", "cf"}},
      {{2, true}, {"def", "abc"}}, {{3, true}, {"fc", "eb", "da"}},
  };
  for (const int size : {2, 3, 4}) {
    // Each element is its letter, repeated; rows padded past their end, as bitmaps are.
    const int stride = 3 * size + 5;
    std::vector<std::uint8_t> from(std::size_t(stride) * 2, '.');
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int b = 0; b < size; ++b) from[std::size_t(y * stride + x * size + b)] = std::uint8_t("abcdef"[y * 3 + x]);
    for (const TurnCase& c : cases) {
      const int width = int(c.rows[0].size()), height = int(c.rows.size()), toStride = width * size + 3;
      std::vector<std::uint8_t> to(std::size_t(toStride) * height, '.');
      media::orient(from.data(), stride, 3, 2, size, c.orientation, to.data(), toStride);
      for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
          const std::uint8_t* element = &to[std::size_t(y * toStride + x * size)];
          row += std::string(element, element + size) == std::string(std::size_t(size), char(element[0])) ? char(element[0]) : '?';
        }
        EXPECT_EQ(row, c.rows[std::size_t(y)]) << c.orientation.quarterTurns << " turns, mirrored "
                                               << c.orientation.mirrored << ", " << size << "-byte elements";
        EXPECT_EQ(std::string(to.begin() + y * toStride + width * size, to.begin() + (y + 1) * toStride), "...")
            << "nothing written past a row";
      }
    }
  }
  // A bottom-up target: a negative stride from its last row in memory, the picture's top.
  const std::string from = "aabbccdd";  // "ab" over "cd"
  std::string to(8, '.');
  media::orient(reinterpret_cast<const std::uint8_t*>(from.data()), 4, 2, 2, 2, {1, false},
                reinterpret_cast<std::uint8_t*>(to.data()) + 4, -4);
  EXPECT_EQ(to, "ddbbccaa");  // "ca" over "db", stored bottom row first
}

}  // namespace
