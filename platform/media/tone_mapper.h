// SPDX-License-Identifier: LGPL-2.1-or-later
// High dynamic range pictures (BT.2020 with PQ or HLG transfer, as phones record) mapped to
// BT.709 SDR through libavfilter's zscale and tonemap, so that they do not look washed out.
// Used by one thread at a time.
#pragma once
extern "C" {
#include <libavutil/frame.h>
}

#include "../com/hresult.h"

struct AVFilterGraph;
struct AVFilterContext;

namespace media {

class ToneMapper {
 public:
  ToneMapper() = default;
  ~ToneMapper();
  ToneMapper(const ToneMapper&) = delete;
  ToneMapper& operator=(const ToneMapper&) = delete;

  // `from` mapped into `to` (which it references): 8-bit 4:2:0 BT.709, limited range, with the
  // source's properties (times, pixel aspect, display matrix).
  HRESULT map(const AVFrame& from, AVFrame* to);

 private:
  HRESULT build(const AVFrame& from);
  void reset();

  struct Shape {
    int width = 0, height = 0, format = -1, transfer = -1, primaries = -1, matrix = -1, range = -1;
    AVRational aspect{0, 1};
    bool operator==(const Shape& o) const {
      return width == o.width && height == o.height && format == o.format && transfer == o.transfer &&
             primaries == o.primaries && matrix == o.matrix && range == o.range && aspect.num == o.aspect.num &&
             aspect.den == o.aspect.den;
    }
  } m_shape;
  AVFilterGraph* m_graph = nullptr;
  AVFilterContext* m_source = nullptr;
  AVFilterContext* m_sink = nullptr;
};

}  // namespace media
