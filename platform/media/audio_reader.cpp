// SPDX-License-Identifier: LGPL-2.1-or-later
#include "audio_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "probe.h"

namespace media {

// Decodes one stream frame by frame, resamples it into a FIFO and serves reads of any length from
// there. read calls refill until the FIFO holds enough or the stream ends, and refill passes its
// output through keep, which drops what lies before the start. start clears the state of the
// previous run and seeks; the first frame decoded after it settles how much is cut or how much
// silence goes in front. open must succeed first, as it makes the FIFO.
AudioReader::AudioReader() : m_frame(av_frame_alloc()) {}

AudioReader::~AudioReader() {
  swr_free(&m_resampler);
  if (m_fifo != nullptr) av_audio_fifo_free(m_fifo);
}

HRESULT AudioReader::open(const std::wstring& path, int streamNumber, const SoundFormat& format) {
  if (!m_frame) return E_OUTOFMEMORY;
  m_format = format;
  m_path = path;
  m_streamNumber = streamNumber;
  HRESULT hr = m_decoder.open(path, AVMEDIA_TYPE_AUDIO, streamNumber);
  if (FAILED(hr)) return hr;
  // Transform codecs need the frame before a start (AAC, MP3's reservoir a few more); some
  // say how much themselves.
  const AVCodecParameters& codec = *m_decoder.stream()->codecpar;
  m_preroll = 1'000'000;
  // seek_preroll counts samples, so it is turned into 100 ns units, and 0.1 s stays the least.
  // 3840 samples at 48000 Hz are 800,000 units and change nothing; 9600 give 2,000,000.
  if (codec.seek_preroll > 0 && codec.sample_rate > 0)
    m_preroll = std::max(m_preroll, REFERENCE_TIME(codec.seek_preroll) * 10'000'000 / codec.sample_rate);
  m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, format.channels, 4096);
  return m_fifo != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT AudioReader::start(REFERENCE_TIME mediaTime) {
  m_startTime = mediaTime;
  m_ended = false;
  m_placed = false;
  m_cut = 0;
  av_audio_fifo_reset(m_fifo);
  // The same resampler goes on, its history from the old place dropped.
  if (m_resampler != nullptr && swr_is_initialized(m_resampler)) {
    const int error = swr_init(m_resampler);
    if (error < 0) return resultFromAvError(error);
  }
  // A decoder that has not been read since open is still at the beginning, so a start there needs
  // no seek. Once m_read is set, each later start seeks.
  if (mediaTime <= 0 && !m_read) return S_OK;
  m_read = true;
  return m_decoder.seek(std::max<REFERENCE_TIME>(0, mediaTime - m_preroll));
}

HRESULT AudioReader::makeResampler(AVFrame& frame) {
  AVChannelLayout out;
  av_channel_layout_default(&out, m_format.channels);
  int error = swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_S16, m_format.sampleRate, &frame.ch_layout,
                                  AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr);
  if (error >= 0) error = swr_init(m_resampler);
  return error < 0 ? resultFromAvError(error) : S_OK;
}

HRESULT AudioReader::keep(const std::uint8_t* samples, int frames) {
  // The cut can span several calls: with 3000 to drop, a call with 1024 frames stores none and
  // leaves 1976. With 1000 to drop, the same call stores its last 24.
  const int dropped = int(std::min<std::int64_t>(m_cut, frames));
  m_cut -= dropped;
  frames -= dropped;
  if (frames <= 0) return S_OK;
  void* planes[1] = {const_cast<std::uint8_t*>(samples) + std::ptrdiff_t(dropped) * m_format.bytesPerFrame()};
  return av_audio_fifo_write(m_fifo, planes, frames) == frames ? S_OK : E_OUTOFMEMORY;
}

// Decodes one frame and resamples it, continuing the run's resampling.
HRESULT AudioReader::refill() {
  m_read = true;
  HRESULT hr = m_decoder.next(m_frame.get());
  if (FAILED(hr)) return hr;
  AVFrame* frame = m_frame.get();
  if (hr == S_FALSE) {
    m_ended = true;
    if (m_resampler == nullptr) return S_FALSE;
    frame = nullptr;  // flush what the resampler holds
  }
  if (frame != nullptr && frame->nb_samples <= 0) return S_OK;
  if (frame != nullptr && frame->sample_rate > 0)
    m_soundEnd = m_decoder.timeOf(frame) + REFERENCE_TIME(frame->nb_samples) * 10'000'000 / frame->sample_rate;
  if (frame != nullptr && m_resampler == nullptr) {
    hr = makeResampler(*frame);
    if (FAILED(hr)) return hr;
  }
  if (frame != nullptr && !m_placed) {
    // The run's first frame: the output before the start time is cut, at the output rate;
    // a stream that begins after it begins with silence.
    m_placed = true;
    const REFERENCE_TIME lead = m_startTime - m_decoder.timeOf(frame);
    // Rounds to the nearest output frame; the half added has the sign of the lead because division
    // truncates towards zero. At 44100 Hz, a frame 0.1 s before the start gives 4410 frames to
    // cut, and one 0.1 s after it gives -4410, so 4410 of silence.
    const std::int64_t samples = (std::int64_t(lead) * m_format.sampleRate + (lead >= 0 ? 5'000'000 : -5'000'000)) /
                                 10'000'000;
    if (samples >= 0) {
      m_cut = samples;
    } else {
      std::vector<std::int16_t> silence(std::size_t(-samples) * m_format.channels);
      // m_cut is still 0 from start here, so keep stores all of the silence.
      hr = keep(reinterpret_cast<const std::uint8_t*>(silence.data()), int(-samples));
      if (FAILED(hr)) return hr;
    }
  }
  const int inputFrames = frame != nullptr ? frame->nb_samples : 0;
  const int room = swr_get_out_samples(m_resampler, inputFrames);
  if (room < 0) return resultFromAvError(room);
  // room is an upper bound that counts sound the resampler still holds; the extra frame keeps the
  // buffer from being empty when room is 0.
  m_scratch.resize(std::size_t(room + 1) * m_format.channels);
  std::uint8_t* output[1] = {reinterpret_cast<std::uint8_t*>(m_scratch.data())};
  // All the frame's sound at once: the resampler is flushed only at the stream's end.
  const int converted = swr_convert(m_resampler, output, room + 1,
                                    frame != nullptr ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                                    inputFrames);
  if (converted < 0) return resultFromAvError(converted);
  hr = keep(output[0], converted);
  if (FAILED(hr)) return hr;
  return m_ended ? S_FALSE : S_OK;
}

HRESULT AudioReader::read(std::int16_t* samples, int frames) {
  while (av_audio_fifo_size(m_fifo) < frames && !m_ended) {
    HRESULT hr = refill();
    if (FAILED(hr)) return hr;
  }
  void* planes[1] = {samples};
  const int got = av_audio_fifo_read(m_fifo, planes, frames);
  const int have = got < 0 ? 0 : got;
  if (have < frames) {
    // The offset counts 16-bit values and the length bytes: with 300 of 1000 stereo frames read,
    // clearing begins at value 600 and covers 2800 bytes. Reads after the end return silence
    // throughout.
    std::memset(samples + std::ptrdiff_t(have) * m_format.channels, 0,
                std::size_t(frames - have) * m_format.bytesPerFrame());
    return S_FALSE;
  }
  return S_OK;
}

}  // namespace media
