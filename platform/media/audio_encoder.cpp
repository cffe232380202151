// SPDX-License-Identifier: LGPL-2.1-or-later
#include "audio_encoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "../baseclasses/formats.h"
#include "probe.h"

namespace media {
namespace {

// Gathers interleaved PCM into blocks, compresses them with one codec context and hands the coded
// packets to the caller's sink. encode fills a block buffer that keeps its contents between calls,
// send copies it into a reused frame, and drain passes on the packets that come back. open comes
// first, as it makes the state the format getters read. After flush the codec takes no more frames
// until open is called again.
constexpr int kALawBlock = 1024;  // sample frames per block where the codec takes any size

}  // namespace

struct AudioEncoder::State {
  ~State() {
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  HRESULT drain(const PacketSink& sink) {
    for (;;) {
      const int error = avcodec_receive_packet(codec, packet);
      // EAGAIN means the codec wants more input and EOF that it is fully flushed, so both end the
      // loop as success.
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return S_OK;
      if (error < 0) return resultFromAvError(error);
      // The codec's time base is one over the sample rate, so a packet's duration already counts
      // samples per channel.
      const int samples = packet->duration > 0 ? int(packet->duration) : block;
      const HRESULT hr = sink(packet->data, std::size_t(packet->size), samples);
      av_packet_unref(packet);
      if (FAILED(hr)) return hr;
    }
  }

  // Sends the buffered frames (`frames` of them) as one block.
  HRESULT send(int frames, const PacketSink& sink) {
    // The codec may still hold a reference to the buffer of the frame sent before; the frame then
    // gets a new one, so the copy below can't change that sound.
    if (av_frame_make_writable(frame) < 0) return E_OUTOFMEMORY;
    frame->nb_samples = frames;
    std::memcpy(frame->data[0], pending.data(), std::size_t(frames) * channels * sizeof(std::int16_t));
    frame->pts = next;
    next += frames;
    const int error = avcodec_send_frame(codec, frame);
    if (error < 0) return resultFromAvError(error);
    return drain(sink);
  }

  AudioCodec kind = AudioCodec::MsAdpcm;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int channels = 0;
  int block = 0;  // sample frames per block
  std::vector<std::int16_t> pending;  // one block's room; `filled` frames of it used
  int filled = 0;
  std::int64_t next = 0;
};

AudioEncoder::AudioEncoder() = default;
AudioEncoder::~AudioEncoder() = default;

bool AudioEncoder::accepts(AudioCodec codec, int sampleRate, int channels) {
  if (sampleRate < 1000 || sampleRate > 192000 || channels < 1) return false;
  return codec == AudioCodec::MsAdpcm ? channels <= 2 : channels <= 8;
}

HRESULT AudioEncoder::open(AudioCodec kind, int sampleRate, int channels) {
  if (!accepts(kind, sampleRate, channels)) return VFW_E_TYPE_NOT_ACCEPTED;
  m_state = std::make_unique<State>();
  State& s = *m_state;
  s.kind = kind;
  const AVCodec* codec = avcodec_find_encoder(kind == AudioCodec::MsAdpcm ? AV_CODEC_ID_ADPCM_MS : AV_CODEC_ID_PCM_ALAW);
  if (codec == nullptr) return VFW_E_NO_DECOMPRESSOR;
  s.codec = avcodec_alloc_context3(codec);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (s.codec == nullptr || s.frame == nullptr || s.packet == nullptr) return E_OUTOFMEMORY;
  s.codec->sample_rate = sampleRate;
  s.codec->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&s.codec->ch_layout, channels);
  s.codec->time_base = {1, sampleRate};
  const int error = avcodec_open2(s.codec, codec, nullptr);
  if (error < 0) return resultFromAvError(error);
  s.channels = channels;
  s.block = s.codec->frame_size > 0 ? s.codec->frame_size : kALawBlock;
  s.frame->format = AV_SAMPLE_FMT_S16;
  s.frame->nb_samples = s.block;
  av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
  s.frame->sample_rate = sampleRate;
  if (av_frame_get_buffer(s.frame, 0) < 0) return E_OUTOFMEMORY;
  s.pending.assign(std::size_t(s.block) * channels, 0);
  return S_OK;
}

int AudioEncoder::formatTag() const { return m_state->kind == AudioCodec::MsAdpcm ? WAVE_FORMAT_ADPCM : 6; }
int AudioEncoder::blockAlign() const {
  return m_state->kind == AudioCodec::MsAdpcm ? m_state->codec->block_align : m_state->channels;
}
int AudioEncoder::bitsPerSample() const { return m_state->kind == AudioCodec::MsAdpcm ? 4 : 8; }
int AudioEncoder::samplesPerBlock() const { return m_state->kind == AudioCodec::MsAdpcm ? m_state->block : 1; }
int AudioEncoder::bytesPerSecond() const {
  // The product is taken in 64 bits before the division. Blocks of 1024 bytes holding 1012 samples
  // at 44100 Hz give 44622; stereo A-law gives 44100 * 2 / 1 = 88200.
  return int(std::int64_t(m_state->codec->sample_rate) * blockAlign() / samplesPerBlock());
}
std::vector<std::uint8_t> AudioEncoder::codecData() const {
  const AVCodecContext& c = *m_state->codec;
  return std::vector<std::uint8_t>(c.extradata, c.extradata + c.extradata_size);
}

HRESULT AudioEncoder::encode(const std::int16_t* samples, int frames, const PacketSink& sink) {
  if (!m_state) return E_UNEXPECTED;
  State& s = *m_state;
  while (frames > 0) {
    // With a block of 1024 and 1000 frames waiting, a call with 100 takes 24, sends the block,
    // then goes round again and leaves 76 waiting.
    const int take = std::min(frames, s.block - s.filled);
    std::memcpy(&s.pending[std::size_t(s.filled) * s.channels], samples, std::size_t(take) * s.channels * sizeof(std::int16_t));
    s.filled += take;
    samples += std::size_t(take) * s.channels;
    frames -= take;
    if (s.filled == s.block) {
      // Reset before sending, so a block that fails is dropped and not sent again by the next
      // call.
      s.filled = 0;
      if (HRESULT hr = s.send(s.block, sink); FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT AudioEncoder::flush(const PacketSink& sink) {
  if (!m_state) return E_UNEXPECTED;
  State& s = *m_state;
  if (s.filled > 0) {
    const bool wholeBlocks = !(s.codec->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    int frames = s.filled;
    if (wholeBlocks) {
      // The room past the filled part can still hold sound from an earlier block. With 300 of 1012
      // frames filled, the other 712 are zeroed and all 1012 are sent.
      std::fill(s.pending.begin() + std::ptrdiff_t(s.filled) * s.channels, s.pending.end(), 0);
      frames = s.block;
    }
    s.filled = 0;
    if (HRESULT hr = s.send(frames, sink); FAILED(hr)) return hr;
  }
  // A null frame tells the codec to give up what it still holds. EOF here means it was flushed
  // before, so a second flush succeeds with nothing to deliver.
  const int error = avcodec_send_frame(s.codec, nullptr);
  if (error < 0 && error != AVERROR_EOF) return resultFromAvError(error);
  return s.drain(sink);
}

}  // namespace media
