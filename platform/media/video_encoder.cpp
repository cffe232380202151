#include "video_encoder.h"

#include <algorithm>
#include <climits>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "band_scaler.h"
#include "probe.h"
#include "slice_team.h"

namespace media {

struct VideoEncoder::State {
  ~State() {
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  HRESULT drain(const PacketSink& sink) {
    for (;;) {
      const int error = avcodec_receive_packet(codec, packet);
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return S_OK;
      if (error < 0) return resultFromAvError(error);
      const HRESULT hr = sink(packet->data, std::size_t(packet->size), (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->pts);
      av_packet_unref(packet);
      if (FAILED(hr)) return hr;
    }
  }

  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // The picture is turned over and converted to 4:2:0 in bands, off the encoder's own threads.
  SliceTeam team{int(std::min(8u, std::max(1u, std::thread::hardware_concurrency()))) - 1};
  BandScaler scale{&team};
  std::int64_t next = 0;
};

VideoEncoder::VideoEncoder() = default;
VideoEncoder::~VideoEncoder() = default;

HRESULT VideoEncoder::open(int width, int height, REFERENCE_TIME timePerFrame) {
  m_state = std::make_unique<State>();
  State& s = *m_state;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) return VFW_E_NO_DECOMPRESSOR;
  s.codec = avcodec_alloc_context3(codec);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (s.codec == nullptr || s.frame == nullptr || s.packet == nullptr) return E_OUTOFMEMORY;
  int num = 1, den = 25;
  if (timePerFrame > 0) av_reduce(&num, &den, timePerFrame, 10'000'000, 65535);  // MPEG-4 time codes are 16-bit
  s.codec->time_base = {num, den};
  s.codec->framerate = {den, num};
  s.codec->width = width;
  s.codec->height = height;
  s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  s.codec->codec_tag = MKTAG('F', 'M', 'P', '4');
  s.codec->max_b_frames = 0;  // every packet codes the picture just given
  s.codec->gop_size = 250;
  s.codec->flags |= AV_CODEC_FLAG_QSCALE;
  s.codec->global_quality = FF_QP2LAMBDA * 3;
  // Slices, never frames, so no picture is held back; at most one slice per macroblock row.
  s.codec->thread_type = FF_THREAD_SLICE;
  s.codec->thread_count = std::clamp((height + 15) / 16, 1, int(std::min(8u, std::max(1u, std::thread::hardware_concurrency()))));
  int error = avcodec_open2(s.codec, codec, nullptr);
  if (error < 0) return resultFromAvError(error) == E_FAIL ? VFW_E_TYPE_NOT_ACCEPTED : resultFromAvError(error);
  s.frame->format = AV_PIX_FMT_YUV420P;
  s.frame->width = width;
  s.frame->height = height;
  return av_frame_get_buffer(s.frame, 0) < 0 ? E_OUTOFMEMORY : S_OK;
}

HRESULT VideoEncoder::encode(const std::uint8_t* bottomUpBgr, std::size_t stride, const PacketSink& sink) {
  if (!m_state) return E_UNEXPECTED;
  State& s = *m_state;
  if (av_frame_make_writable(s.frame) < 0) return E_OUTOFMEMORY;
  // Read the rows from the last in memory (the top of the picture) backwards.
  Planes from;
  from.data[0] = const_cast<std::uint8_t*>(bottomUpBgr) + stride * std::size_t(s.codec->height - 1);
  from.stride[0] = -int(stride);
  from.width = s.codec->width;
  from.height = s.codec->height;
  from.format = AV_PIX_FMT_BGR24;
  Planes to;
  for (int p = 0; p < 3; ++p) to.data[p] = s.frame->data[p], to.stride[p] = s.frame->linesize[p];
  to.width = s.codec->width;
  to.height = s.codec->height;
  to.format = AV_PIX_FMT_YUV420P;
  if (const HRESULT hr = s.scale.scale(from, to, SWS_BICUBIC); FAILED(hr)) return hr;
  s.frame->pts = s.next++;
  const int error = avcodec_send_frame(s.codec, s.frame);
  if (error < 0) return resultFromAvError(error);
  return s.drain(sink);
}

HRESULT VideoEncoder::flush(const PacketSink& sink) {
  if (!m_state) return E_UNEXPECTED;
  const int error = avcodec_send_frame(m_state->codec, nullptr);
  if (error < 0 && error != AVERROR_EOF) return resultFromAvError(error);
  return m_state->drain(sink);
}

}  // namespace media
