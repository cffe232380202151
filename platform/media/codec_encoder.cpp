// SPDX-License-Identifier: LGPL-2.1-or-later
#include "codec_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "../baseclasses/formats.h"
#include "av_handles.h"
#include "chunked_sound_coder.h"
#include "probe.h"

namespace media {
namespace {

// Pictures converted and waiting for the coding thread: enough to ride out an uneven one.
constexpr std::size_t kQueuedPictures = 4;
constexpr std::size_t kQueuedSounds = 32;
constexpr AVRational kHundredNs{1, 10'000'000};
constexpr std::size_t kPadding = 64;
constexpr int kPictureAlign = 64;  // rows of the pictures given to the codec, for its SIMD
// Pictures from here on (1080p and up) are held by x264 sparingly.
constexpr int kBigPicture = 1920 * 1080;

// The frame period as an exact fraction: N × 1000/1001 rates exactly, not as the rounded
// period says.
AVRational framePeriod(REFERENCE_TIME timePerFrame) {
  if (const std::int64_t fractional = fractionalRateNumerator(timePerFrame); fractional > 0)
    return {1001, int(fractional)};
  int num = 1, den = 25;
  if (timePerFrame > 0) av_reduce(&num, &den, timePerFrame, 10'000'000, 1 << 30);
  return {num, den};
}

HRESULT opened(int error) {
  if (error >= 0) return S_OK;
  const HRESULT hr = resultFromAvError(error);
  return hr == E_FAIL ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}

// Options every encoder of a kind shares are set by the caller; these are the ones that have
// another name or meaning in each.
void setVideoOptions(AVCodecContext* context, const VideoEncoding& s) {
  void* options = context->priv_data;
  const std::string& codec = s.codec;
  if (codec == "libx264" || codec == "libx265") {
    av_opt_set(options, "preset", s.preset.empty() ? "medium" : s.preset.c_str(), 0);
    if (codec == "libx264") {
      av_opt_set(options, "profile", "high", 0);
      // x264's own choice scales its frame threads with the cores, each holding pictures at
      // every stage: over a gigabyte at 1080p on 16 cores. Eight threads and a look-ahead of
      // 20 pictures keep the speed, and at CRF code the same quality in a file no larger.
      // From 1080p on, each picture x264 holds is some 12 MB: six threads and a look-ahead of
      // 10 keep it under 400 MB, as fast on a busy machine, the file 0.6 % smaller.
      const bool big = s.width * s.height >= kBigPicture;
      context->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, big ? 6u : 8u));
      av_opt_set_int(options, "rc-lookahead", big ? 10 : 20, 0);
    }
    if (codec == "libx265") av_opt_set(options, "x265-params", "log-level=error", 0);
    if (s.bitRate == 0) av_opt_set_double(options, "crf", s.quality >= 0 ? s.quality : (codec == "libx264" ? 18 : 22), 0);
  } else if (codec == "libvpx-vp9") {
    // A preset names the speed the way libvpx's cpu-used does; row threads let it use them.
    av_opt_set(options, "deadline", "good", 0);
    av_opt_set_int(options, "cpu-used", s.preset.empty() ? 2 : std::atoi(s.preset.c_str()), 0);
    av_opt_set_int(options, "row-mt", 1, 0);
    if (s.bitRate == 0) av_opt_set_int(options, "crf", s.quality >= 0 ? s.quality : 31, 0);
  } else if (codec == "libsvtav1") {
    av_opt_set(options, "preset", s.preset.empty() ? "8" : s.preset.c_str(), 0);
    if (s.bitRate == 0) av_opt_set_int(options, "crf", s.quality >= 0 ? s.quality : 30, 0);
  }
}

}  // namespace

struct CodecEncoder::State {
  ~State() {
    {
      std::lock_guard lock(m_lock);
      stop = true;
    }
    changed.notify_all();
    if (chunked) chunked->stop();
    if (coder.joinable()) coder.join();
    chunked.reset();
    for (AVFrame* frame : queue) av_frame_free(&frame);
    // SVT-AV1 never returns from closing an encoder that was not given its end, nor from
    // ending one that was given no picture: give it a black one and its end, and drop what
    // comes out.
    if (codec && !ended && avcodec_is_open(codec.get())) {
      if (!fed && codec->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (Frame black(av_frame_alloc()); black) {
          black->format = codec->pix_fmt;
          black->width = codec->width;
          black->height = codec->height;
          black->pts = 0;
          if (av_frame_get_buffer(black.get(), 0) >= 0) {
            std::memset(black->data[0], 16, std::size_t(black->linesize[0]) * std::size_t(codec->height));
            for (int plane = 1; plane < 3; ++plane)
              std::memset(black->data[plane], 128, std::size_t(black->linesize[plane]) * std::size_t(codec->height / 2));
            avcodec_send_frame(codec.get(), black.get());
          }
        }
      }
      avcodec_send_frame(codec.get(), nullptr);
      if (Packet packet(av_packet_alloc()); packet)
        while (avcodec_receive_packet(codec.get(), packet.get()) >= 0) av_packet_unref(packet.get());
    }
    sws_freeContext(scaler);
    av_buffer_unref(&padded);
    av_buffer_pool_uninit(&pictures);  // frees its memory once the codec has given back the last
    swr_free(&resampler);
    if (fifo != nullptr) av_audio_fifo_free(fifo);
  }

  // The coding thread: frames in order, then the codec's end.
  void code() {
    Packet packet(av_packet_alloc());
    std::unique_lock lock(m_lock);
    for (;;) {
      changed.wait(lock, [&] { return stop || !queue.empty() || ending; });
      if (stop) return;
      AVFrame* frame = nullptr;
      if (!queue.empty()) {
        frame = queue.front();
        queue.pop_front();
        changed.notify_all();
      }
      lock.unlock();
      // No frame is the end: flush gives none after its last.
      const bool last = frame == nullptr;
      HRESULT hr = packet ? S_OK : E_OUTOFMEMORY;
      if (chunked) {
        hr = last ? chunked->finish() : chunked->add(frame);
        frame = nullptr;
      } else if (SUCCEEDED(hr)) {
        const int error = avcodec_send_frame(codec.get(), frame);
        if (error < 0 && error != AVERROR_EOF) hr = resultFromAvError(error);
        if (error >= 0 && frame != nullptr) fed = true;
      }
      av_frame_free(&frame);
      while (SUCCEEDED(hr) && !chunked) {
        const int error = avcodec_receive_packet(codec.get(), packet.get());
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) break;
        if (error < 0) {
          hr = resultFromAvError(error);
          break;
        }
        hr = deliver(*packet);
        av_packet_unref(packet.get());
      }
      lock.lock();
      if (FAILED(hr)) {
        failure = hr;
        changed.notify_all();
        return;
      }
      if (last) {
        ended = true;
        changed.notify_all();
        return;
      }
    }
  }

  // The coding thread: a coded packet to the sink, its times from the codec's time base.
  HRESULT deliver(const AVPacket& packet) {
    const AVRational base = codec->time_base;
    const std::int64_t duration = packet.duration > 0 ? packet.duration : unitDuration;
    const Unit unit{packet.data, std::size_t(packet.size), (packet.flags & AV_PKT_FLAG_KEY) != 0,
                    av_rescale_q(packet.pts, base, kHundredNs), av_rescale_q(packet.pts + duration, base, kHundredNs),
                    av_rescale_q(packet.dts, base, kHundredNs)};
    return sink(unit);
  }

  HRESULT start() {
    try {
      coder = std::thread([this] { code(); });
    } catch (const std::system_error&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // Caller's thread: a 4:2:0 picture for the codec, in memory used before (a fresh block of
  // megabytes each time costs as many page faults).
  AVFrame* newPicture() {
    const int width = codec->width, height = codec->height;
    if (pictures == nullptr) {
      const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, kPictureAlign);
      pictures = size > 0 ? av_buffer_pool_init(std::size_t(size), nullptr) : nullptr;
      if (pictures == nullptr) return nullptr;
    }
    Frame frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    frame->buf[0] = av_buffer_pool_get(pictures);
    if (frame->buf[0] == nullptr || av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data,
                                                         AV_PIX_FMT_YUV420P, width, height, kPictureAlign) < 0)
      return nullptr;
    return frame.release();
  }

  // Caller's thread: hands a frame to the coder, waiting for room.
  HRESULT give(AVFrame* frame, std::size_t limit) {
    std::unique_lock lock(m_lock);
    changed.wait(lock, [&] { return queue.size() < limit || FAILED(failure); });
    if (FAILED(failure)) {
      av_frame_free(&frame);
      return failure;
    }
    queue.push_back(frame);
    changed.notify_all();
    return S_OK;
  }

  // Caller's thread: whole codec frames of sound from the fifo, and with `all` the rest.
  HRESULT drainSound(bool all) {
    const int size = codec->frame_size > 0 ? codec->frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= size || (all && av_audio_fifo_size(fifo) > 0)) {
      Frame frame(av_frame_alloc());
      if (!frame) return E_OUTOFMEMORY;
      frame->nb_samples = std::min(size, av_audio_fifo_size(fifo));
      frame->format = codec->sample_fmt;
      frame->sample_rate = codec->sample_rate;
      if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
        return E_OUTOFMEMORY;
      av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), frame->nb_samples);
      frame->pts = samplesOut;
      samplesOut += frame->nb_samples;
      if (HRESULT hr = give(frame.release(), kQueuedSounds); FAILED(hr)) return hr;
    }
    return S_OK;
  }

  CodecContext codec;
  UnitSink sink;
  std::unique_ptr<ChunkedSoundCoder> chunked;  // AAC: coded in chunks on a team of encoders
  std::int64_t unitDuration = 1;  // in the codec's time base, where a packet says none
  // The caller's thread.
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVBufferRef* padded = nullptr;  // the picture being converted
  AVBufferPool* pictures = nullptr;  // memory of the 4:2:0 pictures queued, reused
  std::int64_t next = 0;        // pictures given
  std::int64_t samplesOut = 0;  // coded sound samples given
  std::thread coder;

  std::mutex m_lock;  // the rest
  std::condition_variable changed;
  std::deque<AVFrame*> queue;
  bool ending = false;  // flush has queued the end
  bool ended = false;   // the coder has delivered the end
  bool fed = false;     // the codec has had a frame; the coder's, then read after it is joined
  bool stop = false;
  HRESULT failure = S_OK;
};

CodecEncoder::CodecEncoder() = default;
CodecEncoder::~CodecEncoder() = default;

bool CodecEncoder::available(const std::string& codec) { return avcodec_find_encoder_by_name(codec.c_str()) != nullptr; }

HRESULT CodecEncoder::open(const VideoEncoding& settings, UnitSink sink) {
  const AVCodec* found = avcodec_find_encoder_by_name(settings.codec.c_str());
  if (found == nullptr || found->type != AVMEDIA_TYPE_VIDEO) return VFW_E_NO_DECOMPRESSOR;
  if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 != 0 || settings.height % 2 != 0)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // SVT-AV1 writes its settings to the standard error unless told to keep to errors.
  if (settings.codec == "libsvtav1") setenv("SVT_LOG", "1", 0);
  m_state = std::make_unique<State>();
  State& s = *m_state;
  s.sink = std::move(sink);
  s.codec.reset(avcodec_alloc_context3(found));
  if (!s.codec) return E_OUTOFMEMORY;
  AVCodecContext& c = *s.codec;
  c.time_base = framePeriod(settings.timePerFrame);
  c.framerate = av_inv_q(c.time_base);
  c.width = settings.width;
  c.height = settings.height;
  c.pix_fmt = AV_PIX_FMT_YUV420P;
  av_reduce(&c.sample_aspect_ratio.num, &c.sample_aspect_ratio.den, std::max(settings.aspectX, 1),
            std::max(settings.aspectY, 1), 1 << 16);
  c.color_range = AVCOL_RANGE_MPEG;
  c.colorspace = settings.hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  c.color_primaries = settings.hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  c.color_trc = settings.hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c.thread_count = 0;  // the codec's own choice of threads, unless its options say otherwise
  if (settings.bitRate > 0) c.bit_rate = settings.bitRate;
  setVideoOptions(&c, settings);
  if (HRESULT hr = opened(avcodec_open2(&c, found, nullptr)); FAILED(hr)) return hr;

  // The picture's rows as they are in memory, bottom first, to 4:2:0 by the tagged matrix.
  s.scaler = sws_alloc_context();
  if (s.scaler == nullptr) return E_OUTOFMEMORY;
  av_opt_set_int(s.scaler, "srcw", c.width, 0);
  av_opt_set_int(s.scaler, "srch", c.height, 0);
  av_opt_set_int(s.scaler, "src_format", AV_PIX_FMT_BGR24, 0);
  av_opt_set_int(s.scaler, "dstw", c.width, 0);
  av_opt_set_int(s.scaler, "dsth", c.height, 0);
  av_opt_set_int(s.scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(s.scaler, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND, 0);
  // Slice threads: at 1080p one thread converting is slower than the encoder codes.
  av_opt_set_int(s.scaler, "threads", std::clamp<int>(c.width * c.height / (256 * 1024), 1, 8), 0);
  if (sws_init_context(s.scaler, nullptr, nullptr) < 0) return E_OUTOFMEMORY;
  const int* matrix = sws_getCoefficients(settings.hd ? SWS_CS_ITU709 : SWS_CS_ITU601);
  sws_setColorspaceDetails(s.scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, matrix, 0, 0, 1 << 16, 1 << 16);
  return s.start();
}

HRESULT CodecEncoder::open(const AudioEncoding& settings, UnitSink sink) {
  const AVCodec* found = avcodec_find_encoder_by_name(settings.codec.c_str());
  if (found == nullptr || found->type != AVMEDIA_TYPE_AUDIO) return VFW_E_NO_DECOMPRESSOR;
  if (settings.sampleRate <= 0 || settings.channels <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
  m_state = std::make_unique<State>();
  State& s = *m_state;
  s.sink = std::move(sink);
  s.codec.reset(avcodec_alloc_context3(found));
  if (!s.codec) return E_OUTOFMEMORY;
  AVCodecContext& c = *s.codec;
  // Opus codes at 48 kHz only; others at the sound's own rate where they can.
  int rate = settings.sampleRate;
  if (found->supported_samplerates != nullptr) {
    rate = found->supported_samplerates[0];
    for (const int* r = found->supported_samplerates; *r != 0; ++r)
      if (*r == settings.sampleRate) rate = *r;
  }
  c.sample_rate = rate;
  c.time_base = {1, rate};
  c.sample_fmt = found->sample_fmts != nullptr ? found->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&c.ch_layout, settings.channels);
  c.bit_rate = settings.bitRate > 0 ? settings.bitRate : (settings.codec == "aac" ? 192'000 : 128'000);
  c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (HRESULT hr = opened(avcodec_open2(&c, found, nullptr)); FAILED(hr)) return hr;
  s.unitDuration = c.frame_size > 0 ? c.frame_size : 1024;
  if (ChunkedSoundCoder::suits(c))
    s.chunked = std::make_unique<ChunkedSoundCoder>(c, [&s](const AVPacket& packet) { return s.deliver(packet); });

  AVChannelLayout in{};
  av_channel_layout_default(&in, settings.channels);
  const int error = swr_alloc_set_opts2(&s.resampler, &c.ch_layout, c.sample_fmt, c.sample_rate, &in, AV_SAMPLE_FMT_S16,
                                        settings.sampleRate, 0, nullptr);
  av_channel_layout_uninit(&in);
  if (error < 0 || swr_init(s.resampler) < 0) return E_OUTOFMEMORY;
  s.fifo = av_audio_fifo_alloc(c.sample_fmt, settings.channels, int(s.unitDuration) * 4);
  if (s.fifo == nullptr) return E_OUTOFMEMORY;
  return s.start();
}

std::vector<std::uint8_t> CodecEncoder::codecData() const {
  if (!m_state || !m_state->codec || m_state->codec->extradata == nullptr) return {};
  const AVCodecContext& c = *m_state->codec;
  return {c.extradata, c.extradata + c.extradata_size};
}

std::int64_t CodecEncoder::bitRate() const { return m_state && m_state->codec ? m_state->codec->bit_rate : 0; }

int CodecEncoder::codedSampleRate() const { return m_state && m_state->codec ? m_state->codec->sample_rate : 0; }

HRESULT CodecEncoder::encodePicture(const std::uint8_t* bottomUpBgr, std::size_t stride) {
  if (!m_state || !m_state->scaler) return E_UNEXPECTED;
  State& s = *m_state;
  Frame frame(s.newPicture());
  if (!frame) return E_OUTOFMEMORY;
  // libswscale's SIMD reads a little past the rows it is given, which may be past the end of
  // the sample's memory: it reads a copy with room on both sides. The top row is the last in
  // memory: read from there backwards. The copy is reference counted so that libswscale's
  // slice threads read it in place rather than copying it once more.
  const std::size_t bytes = stride * std::size_t(s.codec->height);
  if (s.padded == nullptr || std::size_t(s.padded->size) < bytes + 2 * kPadding) {
    av_buffer_unref(&s.padded);
    s.padded = av_buffer_alloc(bytes + 2 * kPadding);
    if (s.padded == nullptr) return E_OUTOFMEMORY;
  }
  std::memcpy(s.padded->data + kPadding, bottomUpBgr, bytes);
  Frame source(av_frame_alloc());
  if (!source) return E_OUTOFMEMORY;
  source->format = AV_PIX_FMT_BGR24;
  source->width = s.codec->width;
  source->height = s.codec->height;
  source->buf[0] = av_buffer_ref(s.padded);
  if (source->buf[0] == nullptr) return E_OUTOFMEMORY;
  source->data[0] = s.padded->data + kPadding + std::ptrdiff_t(stride) * (s.codec->height - 1);
  source->linesize[0] = -int(stride);
  if (sws_scale_frame(s.scaler, frame.get(), source.get()) < 0) return E_INVALIDARG;
  frame->pts = s.next++;
  return s.give(frame.release(), kQueuedPictures);
}

HRESULT CodecEncoder::encodePicture(const std::uint8_t* i420) {
  if (!m_state || !m_state->scaler) return E_UNEXPECTED;
  State& s = *m_state;
  Frame frame(s.newPicture());
  if (!frame) return E_OUTOFMEMORY;
  const std::uint8_t* planes[4] = {};
  int strides[4] = {};
  av_image_fill_arrays(const_cast<std::uint8_t**>(planes), strides, i420, AV_PIX_FMT_YUV420P, frame->width, frame->height, 1);
  av_image_copy(frame->data, frame->linesize, planes, strides, AV_PIX_FMT_YUV420P, frame->width, frame->height);
  frame->pts = s.next++;
  return s.give(frame.release(), kQueuedPictures);
}

HRESULT CodecEncoder::encodeSound(const std::int16_t* interleaved, int frames) {
  if (!m_state || !m_state->fifo) return E_UNEXPECTED;
  State& s = *m_state;
  const int room = swr_get_out_samples(s.resampler, frames);
  if (room < 0) return E_INVALIDARG;
  std::vector<std::uint8_t*> planes(std::size_t(s.codec->ch_layout.nb_channels), nullptr);
  if (av_samples_alloc(planes.data(), nullptr, s.codec->ch_layout.nb_channels, std::max(room, 1), s.codec->sample_fmt, 0) < 0)
    return E_OUTOFMEMORY;
  const auto* in = reinterpret_cast<const std::uint8_t*>(interleaved);
  const int converted = swr_convert(s.resampler, planes.data(), room, interleaved != nullptr ? &in : nullptr, frames);
  HRESULT hr = converted < 0 ? E_INVALIDARG : S_OK;
  if (SUCCEEDED(hr) && av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(planes.data()), converted) < converted)
    hr = E_OUTOFMEMORY;
  av_freep(&planes[0]);
  return SUCCEEDED(hr) ? s.drainSound(false) : hr;
}

HRESULT CodecEncoder::flush() {
  if (!m_state || !m_state->coder.joinable()) return E_UNEXPECTED;
  State& s = *m_state;
  if (s.fifo != nullptr) {
    // What the resampler still holds, then the last short frame.
    if (HRESULT hr = encodeSound(nullptr, 0); FAILED(hr)) return hr;
    if (HRESULT hr = s.drainSound(true); FAILED(hr)) return hr;
  }
  std::unique_lock lock(s.m_lock);
  s.ending = true;
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return s.ended || FAILED(s.failure); });
  return s.failure;
}

}  // namespace media
