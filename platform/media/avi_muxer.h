// RIFF AVI with OpenDML indexes through libavformat, written into a byte sink that can be
// written at any offset (the muxer goes back to fill in headers and indexes).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../baseclasses/media_type.h"

namespace media {

// Used by one thread at a time.
class AviMuxer {
 public:
  // Receives the file's bytes at their offsets; a failure ends the file with that code.
  // `keeper` is the one passed to write with these very bytes, or null for bytes of the
  // muxer's own that change once the call returns.
  using ByteSink =
      std::function<HRESULT(std::int64_t offset, const std::uint8_t* data, std::size_t size, IUnknown* keeper)>;

  AviMuxer();
  ~AviMuxer();
  AviMuxer(const AviMuxer&) = delete;
  AviMuxer& operator=(const AviMuxer&) = delete;

  // Whether an AVI stream can carry this type: uncompressed RGB, a FourCC the AVI format
  // knows, PCM or a wave format it knows.
  static bool accepts(const AM_MEDIA_TYPE& type);

  // Streams in file order. Nothing is written yet.
  HRESULT open(const std::vector<CMediaType>& streams, ByteSink sink);
  // The next unit of `stream`: one picture (rows as the media type lays them out), or a run of
  // whole sound blocks. The header goes out with the first unit. Where the sink is handed
  // these bytes as they are, it gets `keeper` with them (may be null): what keeps them.
  HRESULT write(int stream, const std::uint8_t* data, std::size_t size, bool keyFrame, IUnknown* keeper = nullptr);
  // Indexes and headers; the file is complete when this succeeds.
  HRESULT finish();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace media
