#include "video_encoder.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv/convert.h>

#include "probe.h"

namespace media {
namespace {
// Pictures converted and waiting for the coder: enough to ride out an uneven picture.
constexpr std::size_t kQueued = 4;
}  // namespace

// The coder thread takes pictures from `queued` and puts them back on `free`; m_lock guards
// both lists, `failure` and `stop`. The codec and packet are the coder thread's while it runs.
struct VideoEncoder::State {
  ~State() {
    {
      std::lock_guard lock(m_lock);
      stop = true;
    }
    changed.notify_all();
    if (coder.joinable()) coder.join();
    avcodec_free_context(&codec);
    for (AVFrame* frame : frames) av_frame_free(&frame);
    av_packet_free(&packet);
  }

  HRESULT drain() {
    for (;;) {
      const int error = avcodec_receive_packet(codec, packet);
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return S_OK;
      if (error < 0) return resultFromAvError(error);
      const HRESULT hr = sink(packet->data, std::size_t(packet->size), (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->pts);
      av_packet_unref(packet);
      if (FAILED(hr)) return hr;
    }
  }

  void code() {
    std::unique_lock lock(m_lock);
    while (true) {
      changed.wait(lock, [&] { return stop || !queued.empty(); });
      if (stop) return;
      AVFrame* frame = queued.front();
      lock.unlock();
      HRESULT hr = S_OK;
      const int error = avcodec_send_frame(codec, frame);
      hr = error < 0 ? resultFromAvError(error) : drain();
      lock.lock();
      queued.pop_front();
      free.push_back(frame);
      if (FAILED(hr) && SUCCEEDED(failure)) failure = hr;
      changed.notify_all();
    }
  }

  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  PacketSink sink;
  std::int64_t next = 0;

  std::vector<AVFrame*> frames;  // all of them, owned here
  std::mutex m_lock;
  std::condition_variable changed;  // a picture queued or coded, or stopping
  std::deque<AVFrame*> queued;      // the front one is being coded
  std::vector<AVFrame*> free;
  HRESULT failure = S_OK;
  bool stop = false;
  std::thread coder;
};

VideoEncoder::VideoEncoder() = default;
VideoEncoder::~VideoEncoder() = default;

HRESULT VideoEncoder::open(int width, int height, REFERENCE_TIME timePerFrame, PacketSink sink) {
  m_state = std::make_unique<State>();
  State& s = *m_state;
  s.sink = std::move(sink);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) return VFW_E_NO_DECOMPRESSOR;
  s.codec = avcodec_alloc_context3(codec);
  s.packet = av_packet_alloc();
  if (s.codec == nullptr || s.packet == nullptr) return E_OUTOFMEMORY;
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
  // Slices, never frames, so no picture is held back. A slice costs a hand-over per picture;
  // below about a third of a megapixel one thread codes faster than several.
  s.codec->thread_type = FF_THREAD_SLICE;
  const int processors = int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
  s.codec->thread_count = std::clamp(int(std::int64_t(width) * height / (320 * 1024)), 1, processors);
  int error = avcodec_open2(s.codec, codec, nullptr);
  if (error < 0) return resultFromAvError(error) == E_FAIL ? VFW_E_TYPE_NOT_ACCEPTED : resultFromAvError(error);
  for (std::size_t i = 0; i < kQueued; ++i) {
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) return E_OUTOFMEMORY;
    s.frames.push_back(frame);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) < 0) return E_OUTOFMEMORY;
    s.free.push_back(frame);
  }
  try {
    s.coder = std::thread([&s] { s.code(); });
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT VideoEncoder::encode(const std::uint8_t* bottomUpBgr, std::size_t stride) {
  if (!m_state || !m_state->coder.joinable()) return E_UNEXPECTED;
  State& s = *m_state;
  AVFrame* frame = nullptr;
  {
    std::unique_lock lock(s.m_lock);
    s.changed.wait(lock, [&] { return !s.free.empty() || FAILED(s.failure); });
    if (FAILED(s.failure)) return s.failure;
    frame = s.free.back();
    s.free.pop_back();
  }
  // The coder has let go of the frame, but the codec may still hold its buffers as a reference
  // picture: then the frame takes new ones (their contents are written over anyway).
  if (!av_frame_is_writable(frame)) {
    av_frame_unref(frame);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = s.codec->width;
    frame->height = s.codec->height;
    if (av_frame_get_buffer(frame, 0) < 0) {
      std::lock_guard lock(s.m_lock);
      s.free.push_back(frame);
      return E_OUTOFMEMORY;
    }
  }
  // libyuv's SIMD conversion takes a 1080p picture in well under a millisecond on one thread,
  // several times faster than libswscale's, and averages each 2x2 block for its chroma. A
  // negative height reads the rows from the last in memory, the top of the picture, backwards.
  const int converted = libyuv::RGB24ToI420(bottomUpBgr, int(stride), frame->data[0], frame->linesize[0], frame->data[1],
                                            frame->linesize[1], frame->data[2], frame->linesize[2], s.codec->width,
                                            -s.codec->height);
  std::lock_guard lock(s.m_lock);
  if (converted != 0) {
    s.free.push_back(frame);
    return E_INVALIDARG;
  }
  frame->pts = s.next++;
  // A fixed quantiser is read from each picture: one left at 0 is coded at the codec's finest.
  frame->quality = s.codec->global_quality;
  s.queued.push_back(frame);
  s.changed.notify_all();
  return S_OK;
}

HRESULT VideoEncoder::flush() {
  if (!m_state || !m_state->coder.joinable()) return E_UNEXPECTED;
  State& s = *m_state;
  {
    std::unique_lock lock(s.m_lock);
    s.changed.wait(lock, [&] { return s.queued.empty(); });
    if (FAILED(s.failure)) return s.failure;
  }
  // The coder is idle until the next picture: the codec is this thread's now.
  const int error = avcodec_send_frame(s.codec, nullptr);
  if (error < 0 && error != AVERROR_EOF) return resultFromAvError(error);
  return s.drain();
}

}  // namespace media
