// SPDX-License-Identifier: LGPL-2.1-or-later
// MP4, QuickTime MOV, Matroska and WebM through libavformat, written into a byte sink that can
// be written at any offset; MP4 and MOV are read back to move their index before the data, so
// that a file plays while it downloads.
#pragma once
#include <memory>

#include "muxer.h"

namespace media {

enum class Container { Mp4, Mov, Matroska, WebM };

class FormatMuxer final : public Muxer {
 public:
  explicit FormatMuxer(Container container);
  ~FormatMuxer() override;

  // Whether the container can carry a stream of this type: coded pictures (FORMAT_CodedVideo),
  // uncompressed RGB, or sound in a wave format, each as far as the container takes its codec.
  static bool accepts(Container container, const AM_MEDIA_TYPE& type);

  HRESULT open(const std::vector<CMediaType>& streams, ByteSink sink, ByteSource source) override;
  HRESULT write(int stream, const Unit& unit) override;
  HRESULT finish() override;

 private:
  struct State;
  Container m_container;
  std::unique_ptr<State> m_state;
};

}  // namespace media
