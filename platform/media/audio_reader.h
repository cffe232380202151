// The sound of one audio stream as the group wants it: from a media time on, resampled to
// interleaved 16-bit PCM at the group's rate and channel count. One streaming thread.
#pragma once
#include <cstdint>
#include <string>

#include "stream_decoder.h"

struct SwrContext;
struct AVAudioFifo;

namespace media {

struct SoundFormat {
  int sampleRate = 44100;
  int channels = 2;
  int bytesPerFrame() const { return 2 * channels; }
};

class AudioReader {
 public:
  AudioReader();
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  HRESULT open(const std::wstring& path, int streamNumber, const SoundFormat& format);
  // Reading goes on from exactly `mediaTime` (samples before it are decoded and dropped), also
  // on a reader that has read elsewhere before.
  HRESULT start(REFERENCE_TIME mediaTime);
  const std::wstring& path() const { return m_path; }
  int streamNumber() const { return m_streamNumber; }
  // Fills `frames` sample frames; past the end of the stream the rest is silence (S_FALSE).
  HRESULT read(std::int16_t* samples, int frames);

 private:
  HRESULT refill();

  StreamDecoder m_decoder;
  SoundFormat m_format;
  Frame m_frame;
  SwrContext* m_resampler = nullptr;
  AVAudioFifo* m_fifo = nullptr;  // resampled sound not yet read
  REFERENCE_TIME m_startTime = 0;
  bool m_ended = false;
  bool m_read = false;  // decoding has moved on from where open left it
  std::wstring m_path;
  int m_streamNumber = 0;
};

}  // namespace media
