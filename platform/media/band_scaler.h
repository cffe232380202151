// SPDX-License-Identifier: LGPL-2.1-or-later
// Whole pictures scaled or converted through libswscale, a picture of the same size cut into
// bands of rows that a slice team converts at once, each band with a context of its own.
// Contexts are kept while the geometry stays the same. Used by one thread at a time.
#pragma once
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "../com/hresult.h"

struct SwsContext;

namespace media {

class SliceTeam;

// A picture in memory: planes and their strides (a negative stride runs rows upwards).
struct Planes {
  std::uint8_t* data[4] = {};
  int stride[4] = {};
  int width = 0, height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  // YUV pictures: the matrix and range their samples are coded with.
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  bool fullRange = false;
};

class BandScaler {
 public:
  explicit BandScaler(SliceTeam* team = nullptr) : m_team(team) {}
  ~BandScaler();
  BandScaler(const BandScaler&) = delete;
  BandScaler& operator=(const BandScaler&) = delete;

  // Converts `from` into `to` with libswscale's `flags`, YUV by its own matrix and range.
  HRESULT scale(const Planes& from, const Planes& to, int flags);
  // Memory of the scaler's own for a picture converted in two steps (`which` of two, for three
  // steps); null when out of memory.
  std::uint8_t* scratch(std::size_t bytes, int which = 0);

 private:
  void reset();

  SliceTeam* m_team;  // may be null: one band
  struct Geometry {
    int width = 0, height = 0, toWidth = 0, toHeight = 0, flags = 0;
    AVPixelFormat from = AV_PIX_FMT_NONE, to = AV_PIX_FMT_NONE;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    bool fullRange = false;
    AVColorSpace toMatrix = AVCOL_SPC_UNSPECIFIED;
    bool toFullRange = false;
    bool operator==(const Geometry&) const = default;
  } m_geometry;
  std::vector<int> m_firstRows;  // of each band, and the height after the last
  std::vector<SwsContext*> m_bands;
  std::vector<std::uint8_t> m_scratch[2];
};

}  // namespace media
