// SPDX-License-Identifier: LGPL-2.1-or-later
// The encoders of the files people share (H.264, HEVC, AV1, VP9 pictures; AAC, Opus sound),
// through libavcodec. The caller's thread converts what it gives (bottom-up BGR24 to 4:2:0, or
// copies 4:2:0 as it is; 16-bit PCM to the codec's samples); a thread of the encoder's own codes it meanwhile, and the
// codec's own threads under it (AAC: a team of encoders, a chunk of the sound each).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../com/hresult.h"
#include "../platform_api.h"

namespace media {

struct VideoEncoding {
  std::string codec;   // libavcodec's name of the encoder: "libx264", "libx265", "libsvtav1", "libvpx-vp9"
  int width = 0, height = 0;
  REFERENCE_TIME timePerFrame = 0;
  int quality = -1;         // constant rate factor; below 0 the codec's default here
  std::int64_t bitRate = 0; // bits per second; 0: constant quality
  std::string preset;       // the codec's own name of its speed, or empty for the default
  bool hd = false;          // BT.709 colours; otherwise BT.601
  int aspectX = 1, aspectY = 1;  // the stored pixels' shape, width to height
};

struct AudioEncoding {
  std::string codec;  // "aac" or "libopus"
  int sampleRate = 0, channels = 0;
  std::int64_t bitRate = 0;  // 0: the codec's default here
};

// open, encode, flush and the destructor from one thread at a time; the sink is called on the
// encoder's thread, never after flush or the destructor has returned.
class PLATFORM_API CodecEncoder {
 public:
  // One coded unit with its times in 100 ns, from the first unit given: presentation start and
  // stop, and decoding time.
  struct Unit {
    const std::uint8_t* data;
    std::size_t size;
    bool key;
    REFERENCE_TIME start, stop, decode;
  };
  using UnitSink = std::function<HRESULT(const Unit&)>;

  CodecEncoder();
  ~CodecEncoder();  // drops what is not coded yet
  CodecEncoder(const CodecEncoder&) = delete;
  CodecEncoder& operator=(const CodecEncoder&) = delete;

  static bool available(const std::string& codec);

  HRESULT open(const VideoEncoding& settings, UnitSink sink);
  HRESULT open(const AudioEncoding& settings, UnitSink sink);
  // What the container stores beside the stream to decode it (may be empty), and the rate of
  // the coded sound.
  std::vector<std::uint8_t> codecData() const;
  int codedSampleRate() const;
  std::int64_t bitRate() const;

  // `stride` is the distance between rows; the first row in memory is the bottom one. A
  // failure of earlier coding or of the sink is returned here.
  HRESULT encodePicture(const std::uint8_t* bottomUpBgr, std::size_t stride);
  // 8-bit 4:2:0 planes Y, U, V, top-down and without padding, limited range, in the matrix of
  // the settings.
  HRESULT encodePicture(const std::uint8_t* i420);
  HRESULT encodeSound(const std::int16_t* interleaved, int frames);
  // Codes everything given and what the codec still holds, and waits for it.
  HRESULT flush();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace media
