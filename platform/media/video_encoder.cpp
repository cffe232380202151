// SPDX-License-Identifier: LGPL-2.1-or-later
#include "video_encoder.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}
#include "av_handles.h"
#include "awake_team.h"
#include "probe.h"
#include "rgb_to_yuv.h"

namespace media {
namespace {
// Pictures from one keyframe to the next. Each interval has a codec of its own, so it is also
// the unit of work the coders share out.
constexpr int kInterval = 250;
// Converted pictures waiting for the coders or held by them, in bytes. Intervals overlap only
// as far as the pictures of one can wait while the next is given, so coders side by side pay
// only when it holds about half an interval; for larger pictures one coder does it all.
constexpr std::size_t kPictureBudget = std::size_t(48) << 20;
// Pictures held by a single coder: enough to ride out an uneven one.
constexpr std::size_t kFewPictures = 4;
// Threads besides encode's caller that convert large pictures.
constexpr int kConverterHelpers = 3;
// The fixed quantiser, as a lambda.
constexpr int kQuality = FF_QP2LAMBDA * 3;

struct Settings {
  int width, height;
  AVRational timeBase;
};

// A codec for one keyframe interval. Every one is set up alike, so the intervals join into
// the stream a single codec would make: the same headers at each keyframe, the same time codes.
HRESULT openCodec(const Settings& settings, CodecContext& out) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) return VFW_E_NO_DECOMPRESSOR;
  CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return E_OUTOFMEMORY;
  context->time_base = settings.timeBase;
  context->framerate = av_inv_q(settings.timeBase);
  context->width = settings.width;
  context->height = settings.height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  // MPEG-4 in AVI rarely carries its colours, so they are coded as players read such a file.
  context->colorspace = untaggedMatrix(settings.height) == YuvMatrix::bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  context->color_range = AVCOL_RANGE_MPEG;
  context->codec_tag = MKTAG('F', 'M', 'P', '4');
  context->max_b_frames = 0;  // every packet codes the picture just given
  context->gop_size = kInterval;
  context->flags |= AV_CODEC_FLAG_QSCALE;
  context->global_quality = kQuality;
  // Slices, never frames, so no picture is held back. A slice costs a hand-over per picture;
  // below about a sixth of a megapixel one thread codes faster than several, and a slice per
  // sixth of a megapixel (twelve at 1080p) keeps the coder's own thread, which also copies
  // each picture in, off the others' backs.
  context->thread_type = FF_THREAD_SLICE;
  const int processors = int(std::min(12u, std::max(1u, std::thread::hardware_concurrency())));
  context->thread_count = std::clamp(int(std::int64_t(settings.width) * settings.height / (160 * 1024)), 1, processors);
  const int error = avcodec_open2(context.get(), codec, nullptr);
  if (error < 0) return resultFromAvError(error) == E_FAIL ? VFW_E_TYPE_NOT_ACCEPTED : resultFromAvError(error);
  out = std::move(context);
  return S_OK;
}

// The codec's slices, on the coder's team instead of libavcodec's own threads: a picture is
// two jobs of slices, and libavcodec's threads, asleep between them, took longer to wake than
// the slices took to code.
int executeOnTeam(AVCodecContext* codec, int (*function)(AVCodecContext*, void*), void* arguments, int* results,
                  int count, int size) {
  struct Call {
    int (*function)(AVCodecContext*, void*);
    AVCodecContext* codec;
    char* arguments;
    int* results;
    int size;
  } call{function, codec, static_cast<char*>(arguments), results, size};
  static_cast<AwakeTeam*>(codec->opaque)->run(count, [](void* context, int i) {
    const Call& c = *static_cast<const Call*>(context);
    const int result = c.function(c.codec, c.arguments + std::ptrdiff_t(i) * c.size);
    if (c.results != nullptr) c.results[i] = result;
  }, &call);
  return 0;
}

// Gives the codec one picture, or with none its end, and adds what comes out to `packets`.
HRESULT codeOne(AVCodecContext* codec, const AVFrame* picture, std::vector<Packet>& packets) {
  int error = avcodec_send_frame(codec, picture);
  if (error < 0 && !(picture == nullptr && error == AVERROR_EOF)) return resultFromAvError(error);
  for (;;) {
    Packet packet(av_packet_alloc());
    if (!packet) return E_OUTOFMEMORY;
    error = avcodec_receive_packet(codec, packet.get());
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return S_OK;
    if (error < 0) return resultFromAvError(error);
    packets.push_back(std::move(packet));
  }
}
}  // namespace

// Coder c codes intervals c, c + coderCount, ... in turn, each from its first picture to
// its end, on a codec it opens for it and frees after. Whichever coder finds packets due
// hands them to the sink, one coder at a time; the others bank theirs in their interval.
struct VideoEncoder::State {
  // One keyframe interval: pictures go in from encode, packets out to the sink.
  struct Interval {
    std::deque<AVFrame*> pictures;  // converted, waiting for the interval's coder, in order
    std::deque<Packet> packets;     // coded, waiting for their turn at the sink, in order
    int given = 0;                  // pictures put in `pictures` so far
    bool closed = false;            // no more pictures come: kInterval given, or flushed
    bool coded = false;             // its coder is done with it: all its packets are in `packets`
  };

  ~State() {
    {
      std::lock_guard lock(m_lock);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& coder : coders) coder.join();
    for (AVFrame* frame : frames) av_frame_free(&frame);
  }

  bool halted() const { return stop || FAILED(failure); }

  void fail(HRESULT hr) {
    if (SUCCEEDED(failure)) failure = hr;
    changed.notify_all();
  }

  // Hands the packets that are due to the sink, in order, with m_lock released around each.
  void deliver(std::unique_lock<std::mutex>& lock) {
    if (delivering) return;  // that coder will find these packets too before it stops
    delivering = true;
    while (!halted() && !intervals.empty()) {
      Interval& front = intervals.front();
      if (front.packets.empty()) {
        if (!front.coded) break;
        intervals.pop_front();
        ++first;
        continue;
      }
      Packet packet = std::move(front.packets.front());
      front.packets.pop_front();
      lock.unlock();
      const HRESULT hr = sink(packet->data, std::size_t(packet->size), (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->pts);
      packet.reset();
      lock.lock();
      if (FAILED(hr)) fail(hr);
    }
    delivering = false;
    changed.notify_all();
  }

  void code(std::int64_t index) {
    std::vector<Packet> packets;
    std::unique_ptr<AwakeTeam> team;  // outlives the codecs that use it
    std::unique_lock lock(m_lock);
    for (;; index += coderCount) {
      changed.wait(lock, [&] { return halted() || index < first + std::int64_t(intervals.size()); });
      if (halted()) return;
      Interval& interval = intervals[std::size_t(index - first)];
      CodecContext codec = std::move(ready);
      lock.unlock();
      HRESULT hr = codec ? S_OK : openCodec(settings, codec);
      if (SUCCEEDED(hr) && codec->thread_count > 1) {
        if (!team) team = std::make_unique<AwakeTeam>(codec->thread_count - 1);
        codec->opaque = team.get();
        codec->execute = &executeOnTeam;
      }
      lock.lock();
      while (SUCCEEDED(hr)) {
        changed.wait(lock, [&] { return halted() || !interval.pictures.empty() || interval.closed; });
        if (halted()) return;
        AVFrame* picture = nullptr;
        if (!interval.pictures.empty()) {
          picture = interval.pictures.front();
          interval.pictures.pop_front();
        }
        lock.unlock();
        hr = codeOne(codec.get(), picture, packets);
        lock.lock();
        for (Packet& packet : packets) interval.packets.push_back(std::move(packet));
        packets.clear();
        if (picture == nullptr) break;
        free.push_back(picture);
        changed.notify_all();
        deliver(lock);
      }
      if (FAILED(hr)) return fail(hr);
      interval.coded = true;
      deliver(lock);
      lock.unlock();
      codec.reset();
      lock.lock();
    }
  }

  // Set by open, then read only.
  Settings settings{};
  PacketSink sink;
  std::size_t maxPictures = kFewPictures;
  std::int64_t coderCount = 0;
  // Helps encode's caller convert large pictures, in bands: BT.709 has no SIMD coding in
  // libyuv, and one thread of plain loops took longer than the coders took for a picture.
  std::unique_ptr<AwakeTeam> converters;
  std::vector<std::thread> coders;  // coderCount of them once open succeeds

  // The caller's thread only.
  std::vector<AVFrame*> frames;  // all the pictures, owned here; at most maxPictures
  std::int64_t next = 0;         // the index of the next picture given

  // m_lock guards the rest.
  std::mutex m_lock;
  std::condition_variable changed;  // a picture given or coded, packets delivered, or halting
  // The intervals from `first` on that are not wholly delivered. A deque keeps references to
  // each while others are added and taken.
  std::deque<Interval> intervals;
  std::int64_t first = 0;
  std::vector<AVFrame*> free;  // pictures no coder holds
  CodecContext ready;          // opened by open for the first interval, until its coder takes it
  bool delivering = false;     // a coder is in deliver
  HRESULT failure = S_OK;      // the first failure of any coder or of the sink
  bool stop = false;
};

VideoEncoder::VideoEncoder() = default;
VideoEncoder::~VideoEncoder() = default;

HRESULT VideoEncoder::open(int width, int height, REFERENCE_TIME timePerFrame, PacketSink sink) {
  m_state = std::make_unique<State>();
  State& s = *m_state;
  s.sink = std::move(sink);
  int num = 1, den = 25;
  if (timePerFrame > 0) av_reduce(&num, &den, timePerFrame, 10'000'000, 65535);  // MPEG-4 time codes are 16-bit
  s.settings = {width, height, {num, den}};
  if (const HRESULT hr = openCodec(s.settings, s.ready); FAILED(hr)) return hr;
  const int pictureBytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
  s.maxPictures = kPictureBudget / std::size_t(std::max(pictureBytes, 1));
  // Half the processors are left for decoding, conversion and writing; past four coders the
  // budget of pictures runs out before they are all busy.
  s.coderCount = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  if (s.maxPictures < kInterval / 2) {
    s.coderCount = 1;
    s.maxPictures = kFewPictures;
  }
  try {
    if (untaggedMatrix(height) == YuvMatrix::bt709) s.converters = std::make_unique<AwakeTeam>(kConverterHelpers);
    for (std::int64_t c = 0; c < s.coderCount; ++c) s.coders.emplace_back([&s, c] { s.code(c); });
  } catch (const std::system_error&) {
    m_state.reset();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT VideoEncoder::encode(const std::uint8_t* bottomUpBgr, std::size_t stride) {
  if (!m_state || m_state->coders.empty()) return E_UNEXPECTED;
  State& s = *m_state;
  AVFrame* frame = nullptr;
  {
    std::unique_lock lock(s.m_lock);
    s.changed.wait(lock, [&] { return !s.free.empty() || s.frames.size() < s.maxPictures || FAILED(s.failure); });
    if (FAILED(s.failure)) return s.failure;
    if (!s.free.empty()) {
      frame = s.free.back();
      s.free.pop_back();
    }
  }
  if (frame == nullptr) {
    frame = av_frame_alloc();
    if (frame == nullptr) return E_OUTOFMEMORY;
    s.frames.push_back(frame);
  }
  // A new frame has no buffers yet. One a coder has let go of may still lend its buffers to a
  // codec as a reference picture: then it takes new ones (their contents are written over anyway).
  if (!av_frame_is_writable(frame)) {
    av_frame_unref(frame);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = s.settings.width;
    frame->height = s.settings.height;
    if (av_frame_get_buffer(frame, 0) < 0) {
      std::lock_guard lock(s.m_lock);
      s.free.push_back(frame);
      return E_OUTOFMEMORY;
    }
  }
  const RgbPicture from{bottomUpBgr, stride, 3, s.settings.width, s.settings.height};
  const I420Planes to{{frame->data[0], frame->data[1], frame->data[2]},
                      {frame->linesize[0], frame->linesize[1], frame->linesize[2]}};
  const bool converted = rgbToI420(from, untaggedMatrix(s.settings.height), to, s.converters.get());
  std::lock_guard lock(s.m_lock);
  if (!converted) {
    s.free.push_back(frame);
    return E_INVALIDARG;
  }
  // Timestamps run on across the intervals, so each codec writes the time codes one would.
  frame->pts = s.next++;
  // A fixed quantiser is read from each picture: one left at 0 is coded at the codec's finest.
  frame->quality = kQuality;
  if (s.intervals.empty() || s.intervals.back().closed) s.intervals.emplace_back();
  State::Interval& interval = s.intervals.back();
  interval.pictures.push_back(frame);
  interval.closed = ++interval.given == kInterval;
  s.changed.notify_all();
  return S_OK;
}

HRESULT VideoEncoder::flush() {
  if (!m_state || m_state->coders.empty()) return E_UNEXPECTED;
  State& s = *m_state;
  std::unique_lock lock(s.m_lock);
  if (!s.intervals.empty()) s.intervals.back().closed = true;
  s.changed.notify_all();
  // A failure ends the wait too, once the sink is left: a coder in it stops after that packet.
  s.changed.wait(lock, [&] { return (s.halted() || s.intervals.empty()) && !s.delivering; });
  return s.failure;
}

}  // namespace media
