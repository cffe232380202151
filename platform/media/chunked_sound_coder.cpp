// SPDX-License-Identifier: LGPL-2.1-or-later
#include "chunked_sound_coder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "av_handles.h"
#include "probe.h"

namespace media {
namespace {

// 256 frames: 5.5 s at 48 kHz. A fresh encoder's rate control starts low and takes a few
// hundred frames to settle, coding each meanwhile at two to three times the cost: shorter
// chunks spend more of the team's time there than they gain in width. A programme of a minute
// is 11 chunks.
constexpr std::int64_t kChunkFrames = 256;
// Frames a chunk's encoder hears before its chunk: its psychoacoustic model and window
// decisions come to where one encoder's would be, its rate control part of the way.
constexpr std::int64_t kPreRoll = 16;
// Frames after: the look-ahead of the window decisions of the chunk's last packets, and the
// packets a seam may move into.
constexpr std::int64_t kPostRoll = 4;
// How far a seam may move from a chunk's first frame, either way, and the packets decoded
// before the one a seam joins, to fill the decoder's overlap.
constexpr std::int64_t kSeamReach = 2;
constexpr std::int64_t kWarmUp = 2;
constexpr unsigned kMostCoders = 8;
// A chunk costs twice what one encoder spends on it (see kChunkFrames): a team of fewer is no
// faster than one encoder.
constexpr unsigned kFewestCoders = 4;
// A seam whose decoded frame is this much worse (in energy of the error) than both chunks'
// own decodes of that frame is one whose windows do not fit: aliasing not cancelled is far
// worse; the coders' differences in their quantisation are not.
constexpr double kWorseSeam = 2.0;

struct Chunk {
  std::int64_t first = 0;           // the index of the first frame of `frames`, pre-roll and all
  std::int64_t begin = 0, end = 0;  // the frames the chunk stands for
  bool last = false;                // coded to the sound's end, its packets all kept
  std::int64_t fed = 0;             // frames given to its encoder
  std::vector<Frame> frames;
  // Coded: packet i is the whole sound's packet first + i, which ends with frame first + i.
  std::vector<Packet> packets;
  HRESULT result = S_OK;
  bool done = false;
  std::int64_t keepFrom = 0;  // the first packet delivered from this chunk: its seam

  // Packets whose window decisions saw the frame after them, as one encoder's do.
  std::int64_t validFrom() const { return begin == 0 ? 0 : first + 1; }
  std::int64_t validTo() const {
    const std::int64_t coded = first + std::int64_t(packets.size());
    return last ? coded : std::min(coded, first + fed - 1);
  }
  const AVPacket* packet(std::int64_t index) const { return packets[std::size_t(index - first)].get(); }
};

// The coded programme packet a packet stands for, from the encoder's priming: the packet that
// ends with frame j has pts j × frame - priming.
bool packetIndex(const AVPacket& packet, const AVCodecContext& codec, std::int64_t& index) {
  const std::int64_t at = packet.pts + codec.initial_padding;
  if (packet.pts == AV_NOPTS_VALUE || at % codec.frame_size != 0) return false;
  index = at / codec.frame_size;
  return true;
}

}  // namespace

struct ChunkedSoundCoder::State {
  State(const AVCodecContext& settings, PacketSink sink) : settings(settings), sink(std::move(sink)) {}

  ~State() {
    stop();
    for (std::thread& coder : coders) coder.join();
  }

  void stop() {
    {
      std::lock_guard lock(m_lock);
      stopping = true;
    }
    changed.notify_all();
  }

  // A chunk's encoder, with the settings of the one the caller opened.
  HRESULT openEncoder(CodecContext& encoder) const {
    encoder.reset(avcodec_alloc_context3(settings.codec));
    if (!encoder) return E_OUTOFMEMORY;
    AVCodecContext& c = *encoder;
    c.sample_rate = settings.sample_rate;
    c.time_base = settings.time_base;
    c.sample_fmt = settings.sample_fmt;
    if (av_channel_layout_copy(&c.ch_layout, &settings.ch_layout) < 0) return E_OUTOFMEMORY;
    c.bit_rate = settings.bit_rate;
    c.global_quality = settings.global_quality;
    c.flags = settings.flags;
    c.profile = settings.profile;
    const int error = avcodec_open2(&c, settings.codec, nullptr);
    return error < 0 ? resultFromAvError(error) : S_OK;
  }

  // A coder's thread: the chunk's frames, then its end.
  void code(Chunk& chunk) {
    CodecContext encoder;
    Packet packet(av_packet_alloc());
    chunk.result = packet ? openEncoder(encoder) : E_OUTOFMEMORY;
    for (std::size_t i = 0; SUCCEEDED(chunk.result) && i <= chunk.frames.size(); ++i) {
      if (stopped()) {
        chunk.result = E_ABORT;
        break;
      }
      const int sent = avcodec_send_frame(encoder.get(), i < chunk.frames.size() ? chunk.frames[i].get() : nullptr);
      if (sent < 0) chunk.result = resultFromAvError(sent);
      for (int error = 0; SUCCEEDED(chunk.result);) {
        error = avcodec_receive_packet(encoder.get(), packet.get());
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) break;
        std::int64_t index = 0;
        if (error < 0) {
          chunk.result = resultFromAvError(error);
        } else if (!packetIndex(*packet, *encoder, index) ||
                   index != chunk.first + std::int64_t(chunk.packets.size())) {
          chunk.result = E_UNEXPECTED;  // not the packets the joining counts on
        } else {
          chunk.packets.emplace_back(av_packet_alloc());
          if (!chunk.packets.back()) chunk.result = E_OUTOFMEMORY;
          else av_packet_move_ref(chunk.packets.back().get(), packet.get());
        }
      }
    }
    // Only the frames the seams compare against are needed once it is coded.
    chunk.frames.resize(std::min<std::size_t>(chunk.frames.size(), std::size_t(chunk.begin - chunk.first + kSeamReach)));
  }

  bool stopped() {
    std::lock_guard lock(m_lock);
    return stopping;
  }

  void coderThread() {
    std::unique_lock lock(m_lock);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !jobs.empty(); });
      if (stopping) return;
      std::shared_ptr<Chunk> chunk = jobs.front();
      jobs.pop_front();
      lock.unlock();
      code(*chunk);
      lock.lock();
      chunk->done = true;
      changed.notify_all();
    }
  }

  // The caller's thread: the chunk [begin, end) of the frames held, with its rolls, to code.
  HRESULT dispatch(std::int64_t end, bool last) {
    auto chunk = std::make_shared<Chunk>();
    chunk->begin = nextBegin;
    chunk->end = end;
    chunk->last = last;
    chunk->first = std::max<std::int64_t>(0, nextBegin - kPreRoll);
    chunk->keepFrom = nextBegin;
    const std::int64_t stop = last ? heldFirst + std::int64_t(held.size()) : end + kPostRoll;
    for (std::int64_t i = chunk->first; i < stop; ++i) {
      chunk->frames.emplace_back(av_frame_clone(held[std::size_t(i - heldFirst)].get()));
      if (!chunk->frames.back()) return E_OUTOFMEMORY;
    }
    chunk->fed = std::int64_t(chunk->frames.size());
    nextBegin = end;
    while (heldFirst < nextBegin - kPreRoll) {
      held.pop_front();
      ++heldFirst;
    }
    std::lock_guard lock(m_lock);
    if (stopping) return E_ABORT;
    jobs.push_back(chunk);
    order.push_back(chunk);
    // A coder each for the first chunks; as many as the in-flight bound makes use of.
    const unsigned most = std::clamp(std::thread::hardware_concurrency(), 1u, kMostCoders);
    if (coders.size() < most && coders.size() < order.size()) {
      try {
        coders.emplace_back([this] { coderThread(); });
      } catch (const std::system_error&) {
        if (coders.empty()) return E_OUTOFMEMORY;
      }
    }
    changed.notify_all();
    return S_OK;
  }

  // The energy of the difference between the last frame `packets` decode to and `source`;
  // below 0 where they do not decode.
  double decodedError(AVCodecContext& decoder, const std::vector<const AVPacket*>& packets, const AVFrame& source) {
    avcodec_flush_buffers(&decoder);
    Frame decoded(av_frame_alloc()), next(av_frame_alloc());
    if (!decoded || !next) return -1;
    bool got = false;
    for (const AVPacket* packet : packets) {
      if (avcodec_send_packet(&decoder, packet) < 0) return -1;
      while (avcodec_receive_frame(&decoder, next.get()) >= 0) {
        av_frame_unref(decoded.get());
        av_frame_move_ref(decoded.get(), next.get());
        got = true;
      }
    }
    if (!got || decoded->format != AV_SAMPLE_FMT_FLTP || source.format != AV_SAMPLE_FMT_FLTP ||
        decoded->ch_layout.nb_channels != source.ch_layout.nb_channels)
      return -1;
    double error = 0;
    const int samples = std::min(decoded->nb_samples, source.nb_samples);
    for (int channel = 0; channel < source.ch_layout.nb_channels; ++channel) {
      const auto* a = reinterpret_cast<const float*>(decoded->extended_data[channel]);
      const auto* b = reinterpret_cast<const float*>(source.extended_data[channel]);
      for (int i = 0; i < samples; ++i) error += double(a[i] - b[i]) * double(a[i] - b[i]);
    }
    return error;
  }

  // Where `to` takes over from `from`: its first frame, or a frame or two beside it where the
  // windows there do not fit together and another place they do. The frame decoded across a
  // seam s (the overlap of packet s - 1 with packet s) is compared, against the source, with
  // each chunk's own decode of it.
  std::int64_t seam(const Chunk& from, const Chunk& to) {
    const std::int64_t nominal = to.begin;
    const AVCodec* found = avcodec_find_decoder(settings.codec_id);
    CodecContext decoder(found != nullptr ? avcodec_alloc_context3(found) : nullptr);
    if (!decoder || av_channel_layout_copy(&decoder->ch_layout, &settings.ch_layout) < 0) return nominal;
    decoder->sample_rate = settings.sample_rate;
    if (settings.extradata_size > 0) {
      decoder->extradata = static_cast<std::uint8_t*>(av_mallocz(std::size_t(settings.extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
      if (decoder->extradata == nullptr) return nominal;
      std::memcpy(decoder->extradata, settings.extradata, std::size_t(settings.extradata_size));
      decoder->extradata_size = settings.extradata_size;
    }
    if (avcodec_open2(decoder.get(), found, nullptr) < 0) return nominal;

    std::int64_t best = nominal;
    double bestRatio = -1;
    for (const std::int64_t offset : {0, 1, -1, 2, -2}) {
      const std::int64_t at = nominal + offset;
      if (at - kWarmUp < from.validFrom() || at >= from.validTo() ||
          at - kWarmUp < to.validFrom() || at >= to.validTo() || at <= from.keepFrom)
        continue;
      const AVFrame& source = *to.frames[std::size_t(at - 1 - to.first)];
      std::vector<const AVPacket*> mine, theirs, joined;
      for (std::int64_t i = at - kWarmUp; i <= at; ++i) {
        mine.push_back(from.packet(i));
        theirs.push_back(to.packet(i));
        joined.push_back(i < at ? from.packet(i) : to.packet(i));
      }
      const double own = std::max(decodedError(*decoder, mine, source), decodedError(*decoder, theirs, source));
      const double across = decodedError(*decoder, joined, source);
      if (own < 0 || across < 0) continue;
      const double ratio = (across + 1e-9) / (own + 1e-9);
      if (ratio <= kWorseSeam) return at;
      if (bestRatio < 0 || ratio < bestRatio) {
        best = at;
        bestRatio = ratio;
      }
    }
    return best;
  }

  // The caller's thread: the chunks done, in order, to the sink; with `all`, waits for every
  // chunk, otherwise while more are in flight than the bound.
  HRESULT deliver(bool all) {
    const std::size_t bound = std::clamp(std::thread::hardware_concurrency(), 1u, kMostCoders) + 2;
    std::unique_lock lock(m_lock);
    for (;;) {
      if (stopping) return E_ABORT;
      if (order.empty()) return S_OK;
      const std::shared_ptr<Chunk> chunk = order.front();
      const std::shared_ptr<Chunk> after = order.size() > 1 ? order[1] : nullptr;
      const bool ready = chunk->done && (FAILED(chunk->result) || chunk->last || (after && after->done));
      if (!ready) {
        if (!all && order.size() <= bound) return S_OK;
        changed.wait(lock);
        continue;
      }
      order.pop_front();
      lock.unlock();
      if (FAILED(chunk->result)) return chunk->result;
      if (after && FAILED(after->result)) return after->result;
      const std::int64_t end = after ? seam(*chunk, *after) : chunk->first + std::int64_t(chunk->packets.size());
      if (after) after->keepFrom = end;
      for (std::int64_t i = chunk->keepFrom; i < end; ++i) {
        const AVPacket& packet = *chunk->packet(i);
        // The packets join into one stream: each starts where the one before it ended.
        if (packet.pts != nextPts || packet.duration <= 0) return E_UNEXPECTED;
        nextPts = packet.pts + packet.duration;
        if (HRESULT hr = sink(packet); FAILED(hr)) return hr;
      }
      lock.lock();
    }
  }

  const AVCodecContext& settings;
  PacketSink sink;
  // The caller's thread.
  std::deque<Frame> held;             // from the next chunk's pre-roll on
  std::int64_t heldFirst = 0;         // the index of held's first frame
  std::int64_t nextBegin = 0;         // the first frame of the next chunk
  std::int64_t nextPts = 0;           // where the next packet delivered starts
  std::vector<std::thread> coders;    // started by the caller's thread, joined by the destructor

  std::mutex m_lock;  // the rest, and each chunk's `done` (and what it publishes)
  std::condition_variable changed;
  std::deque<std::shared_ptr<Chunk>> jobs;   // not started
  std::deque<std::shared_ptr<Chunk>> order;  // not delivered yet, in order
  bool stopping = false;
};

bool ChunkedSoundCoder::suits(const AVCodecContext& codec) {
  return codec.codec != nullptr && codec.codec_id == AV_CODEC_ID_AAC && codec.frame_size == 1024 &&
         codec.initial_padding == codec.frame_size && std::thread::hardware_concurrency() >= kFewestCoders;
}

ChunkedSoundCoder::ChunkedSoundCoder(const AVCodecContext& codec, PacketSink sink)
    : m_state(std::make_unique<State>(codec, std::move(sink))) {
  m_state->nextPts = -codec.initial_padding;
}

ChunkedSoundCoder::~ChunkedSoundCoder() = default;

void ChunkedSoundCoder::stop() { m_state->stop(); }

HRESULT ChunkedSoundCoder::add(AVFrame* given) {
  Frame frame(given);
  State& s = *m_state;
  s.held.push_back(std::move(frame));
  if (s.heldFirst + std::int64_t(s.held.size()) >= s.nextBegin + kChunkFrames + kPostRoll)
    if (HRESULT hr = s.dispatch(s.nextBegin + kChunkFrames, false); FAILED(hr)) return hr;
  return s.deliver(false);
}

HRESULT ChunkedSoundCoder::finish() {
  State& s = *m_state;
  const std::int64_t end = s.heldFirst + std::int64_t(s.held.size());
  if (end > s.nextBegin)
    if (HRESULT hr = s.dispatch(end, true); FAILED(hr)) return hr;
  return s.deliver(true);
}

}  // namespace media
