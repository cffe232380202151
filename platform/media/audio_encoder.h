// SPDX-License-Identifier: LGPL-2.1-or-later
// Sound compressors from interleaved 16-bit PCM, through libavcodec: MS ADPCM and A-law.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../com/hresult.h"

namespace media {

enum class AudioCodec { MsAdpcm, ALaw };

// Used by one thread at a time.
class AudioEncoder {
 public:
  // One coded block and the sound samples (per channel) it holds.
  using PacketSink = std::function<HRESULT(const std::uint8_t* data, std::size_t size, int samples)>;

  AudioEncoder();
  ~AudioEncoder();
  AudioEncoder(const AudioEncoder&) = delete;
  AudioEncoder& operator=(const AudioEncoder&) = delete;

  // Whether the codec takes this rate and channel count.
  static bool accepts(AudioCodec codec, int sampleRate, int channels);

  HRESULT open(AudioCodec codec, int sampleRate, int channels);
  // What the wave format of the output says: its tag, block size, bits per sample, bytes per
  // second, samples per block and the codec data that follows the format.
  int formatTag() const;
  int blockAlign() const;
  int bitsPerSample() const;
  int bytesPerSecond() const;
  int samplesPerBlock() const;
  std::vector<std::uint8_t> codecData() const;

  // Takes any number of sample frames; whole blocks go to the sink.
  HRESULT encode(const std::int16_t* samples, int frames, const PacketSink& sink);
  // The rest, the last block padded with silence where the codec needs whole blocks.
  HRESULT flush(const PacketSink& sink);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace media
