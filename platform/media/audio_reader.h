// SPDX-License-Identifier: LGPL-2.1-or-later
// The sound of one audio stream as the group wants it: from a media time on, resampled to
// interleaved 16-bit PCM at the group's rate and channel count. One streaming thread.
//
// Each start runs one resampling without a break: decoding begins a little before the start
// (so that codecs whose frames overlap have their history) and the sound before it is cut in
// the output, at the output rate, so no frame boundary or in-point makes a step.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
  // The media time at which the decoded sound ends, once read to the end.
  REFERENCE_TIME endOfSound() const { return m_soundEnd; }
  REFERENCE_TIME fileLength() const { return m_decoder.fileLength(); }

 private:
  HRESULT refill();
  HRESULT makeResampler(AVFrame& frame);
  // Puts `frames` resampled sample frames in the FIFO, but for those still to be cut.
  HRESULT keep(const std::uint8_t* samples, int frames);

  StreamDecoder m_decoder;
  SoundFormat m_format;
  Frame m_frame;
  SwrContext* m_resampler = nullptr;
  AVAudioFifo* m_fifo = nullptr;  // resampled sound not yet read
  std::vector<std::int16_t> m_scratch;  // one frame's resampled sound
  REFERENCE_TIME m_startTime = 0;
  REFERENCE_TIME m_preroll = 0;  // decoded before a start to settle the codec
  bool m_placed = false;  // the run's first frame is placed against m_startTime
  std::int64_t m_cut = 0;  // output sample frames still to drop before the start
  bool m_ended = false;
  REFERENCE_TIME m_soundEnd = 0;  // of the latest decoded frame
  bool m_read = false;  // decoding has moved on from where open left it
  std::wstring m_path;
  int m_streamNumber = 0;
};

}  // namespace media
