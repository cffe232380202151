// SPDX-License-Identifier: LGPL-2.1-or-later
// What a multiplexer filter writes its file through: AVI, or a container of libavformat.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "../baseclasses/media_type.h"

namespace media {

// Used by one thread at a time.
class Muxer {
 public:
  // Receives the file's bytes at their offsets; a failure ends the file with that code.
  // `keeper` is the one passed to write with these very bytes, or null for bytes of the
  // muxer's own that change once the call returns.
  using ByteSink =
      std::function<HRESULT(std::int64_t offset, const std::uint8_t* data, std::size_t size, IUnknown* keeper)>;
  // Reads back bytes written before (a container that moves its index to the front); `read`
  // is what was there, short at the end of the file.
  using ByteSource = std::function<HRESULT(std::int64_t offset, std::uint8_t* data, std::size_t size, std::size_t* read)>;

  // One unit of a stream and its times in 100 ns, where it has them.
  struct Unit {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool key = false;
    IUnknown* keeper = nullptr;  // what keeps `data`, for a sink that writes it later; may be null
    bool timed = false;
    REFERENCE_TIME start = 0, stop = 0;
    bool decodeTimed = false;
    REFERENCE_TIME decode = 0;
  };

  virtual ~Muxer() = default;
  // Streams in file order. Nothing is written yet.
  virtual HRESULT open(const std::vector<CMediaType>& streams, ByteSink sink, ByteSource source) = 0;
  virtual HRESULT write(int stream, const Unit& unit) = 0;
  // Indexes and headers; the file is complete when this succeeds.
  virtual HRESULT finish() = 0;
};

}  // namespace media
