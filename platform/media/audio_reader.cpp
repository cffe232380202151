#include "audio_reader.h"

#include <cstring>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "probe.h"

namespace media {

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
  m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, format.channels, 4096);
  return m_fifo != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT AudioReader::start(REFERENCE_TIME mediaTime) {
  m_startTime = mediaTime;
  m_ended = false;
  av_audio_fifo_reset(m_fifo);
  // The same resampler goes on, its history from the old place dropped.
  if (m_resampler != nullptr && swr_is_initialized(m_resampler)) {
    const int error = swr_init(m_resampler);
    if (error < 0) return resultFromAvError(error);
  }
  if (mediaTime <= 0 && !m_read) return S_OK;
  m_read = true;
  return m_decoder.seek(mediaTime);
}

// Decodes one frame, drops what lies before the start time and resamples the rest.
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
  if (frame != nullptr && m_resampler == nullptr) {
    AVChannelLayout out;
    av_channel_layout_default(&out, m_format.channels);
    int error = swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_S16, m_format.sampleRate,
                                    &frame->ch_layout, AVSampleFormat(frame->format), frame->sample_rate, 0,
                                    nullptr);
    if (error >= 0) error = swr_init(m_resampler);
    if (error < 0) return resultFromAvError(error);
  }
  const std::uint8_t** input = nullptr;
  int inputFrames = 0;
  const std::uint8_t* shifted[AV_NUM_DATA_POINTERS] = {};
  if (frame != nullptr) {
    // Sample-accurate start: skip the samples of this frame that come before it.
    const REFERENCE_TIME time = m_decoder.timeOf(frame);
    std::int64_t skip = 0;
    if (time < m_startTime) skip = (m_startTime - time) * frame->sample_rate / 10'000'000;
    if (skip >= frame->nb_samples) return S_OK;
    const int bytes = av_get_bytes_per_sample(AVSampleFormat(frame->format));
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
    const int planes = planar ? frame->ch_layout.nb_channels : 1;
    const int step = planar ? bytes : bytes * frame->ch_layout.nb_channels;
    for (int p = 0; p < planes && p < AV_NUM_DATA_POINTERS; ++p) shifted[p] = frame->extended_data[p] + skip * step;
    input = shifted;
    inputFrames = frame->nb_samples - int(skip);
  }
  const int room = swr_get_out_samples(m_resampler, inputFrames);
  if (room < 0) return resultFromAvError(room);
  const int needed = av_audio_fifo_size(m_fifo) + room;
  if (needed > av_audio_fifo_space(m_fifo) + av_audio_fifo_size(m_fifo) && av_audio_fifo_realloc(m_fifo, needed) < 0)
    return E_OUTOFMEMORY;
  std::int16_t scratch[8192];
  std::uint8_t* output[1] = {reinterpret_cast<std::uint8_t*>(scratch)};
  const int capacity = int(sizeof scratch / sizeof scratch[0]) / m_format.channels;
  int converted = swr_convert(m_resampler, output, capacity, input, inputFrames);
  while (converted > 0) {
    av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(output), converted);
    converted = swr_convert(m_resampler, output, capacity, nullptr, 0);
  }
  if (converted < 0) return resultFromAvError(converted);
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
    std::memset(samples + std::ptrdiff_t(have) * m_format.channels, 0,
                std::size_t(frames - have) * m_format.bytesPerFrame());
    return S_FALSE;
  }
  return S_OK;
}

}  // namespace media
