// SPDX-License-Identifier: LGPL-2.1-or-later
// RIFF AVI with OpenDML indexes through libavformat, written into a byte sink that can be
// written at any offset (the muxer goes back to fill in headers and indexes).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "muxer.h"

namespace media {

// Used by one thread at a time.
class AviMuxer final : public Muxer {
 public:
  AviMuxer();
  ~AviMuxer() override;
  AviMuxer(const AviMuxer&) = delete;
  AviMuxer& operator=(const AviMuxer&) = delete;

  // Whether an AVI stream can carry this type: uncompressed RGB, a FourCC the AVI format
  // knows, PCM or a wave format it knows.
  static bool accepts(const AM_MEDIA_TYPE& type);

  // Streams in file order. Nothing is written yet.
  HRESULT open(const std::vector<CMediaType>& streams, ByteSink sink);
  // An AVI is never read back; its units are stored in the order given, their times unused.
  HRESULT open(const std::vector<CMediaType>& streams, ByteSink sink, ByteSource) override {
    return open(streams, std::move(sink));
  }
  HRESULT write(int stream, const Unit& unit) override {
    return write(stream, unit.data, unit.size, unit.key, unit.keeper);
  }
  // The next unit of `stream`: one picture (rows as the media type lays them out), or a run of
  // whole sound blocks. The header goes out with the first unit. Where the sink is handed
  // these bytes as they are, it gets `keeper` with them (may be null): what keeps them.
  HRESULT write(int stream, const std::uint8_t* data, std::size_t size, bool keyFrame, IUnknown* keeper = nullptr);
  // Indexes and headers; the file is complete when this succeeds.
  HRESULT finish() override;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace media
