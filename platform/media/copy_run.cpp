// SPDX-License-Identifier: LGPL-2.1-or-later
#include "copy_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <malloc.h>
#include <future>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "copy_plan.h"
#include "probe.h"
#include "rgb_to_yuv.h"

namespace media {

namespace {

// Stamps a picture: frame `frame` of the grid, the `index`th in decoding order.
void stamp(const SmartCopy::Plan& plan, CodedSample& sample, long frame, long index) {
  sample.start = plan.grid.start(frame);
  sample.stop = plan.grid.start(frame + 1);
  sample.decode = plan.grid.start(index - plan.delay);
}

// A stretch's reader decodes from the keyframe before it on four threads. Made ahead beside a
// dozen others, two keep it ahead of its coder and more only add memory; but the first, which
// the writer waits for from the start, keeps four.
constexpr int kReaderThreads = 4, kAheadReaderThreads = 2;

// Codes one coded run, picture by picture; one thread at a time, cancel from any.
class StretchMaker {
 public:
  // On `threads` coder threads (0 lets the coder choose) and `readerThreads` decoding.
  StretchMaker(const SmartCopy::Plan& plan, const Run& run, const std::atomic<bool>& cancelled, int threads = 0,
               int readerThreads = kReaderThreads)
      : m_plan(plan), m_run(run), m_cancelled(cancelled), m_threads(threads), m_readerThreads(readerThreads) {}

  HRESULT open() {
    if (!m_packet || !m_picture || !m_yuv) return E_OUTOFMEMORY;
    const bool own = m_run.kind == RunKind::CodeSource;
    const StretchSettings& s = own ? m_plan.clipPlans[m_run.clip].coder : m_plan.programmeCoder;
    HRESULT hr = m_coder.open(s, m_threads);
    if (FAILED(hr)) return hr;
    m_yuv->format = s.pixels;
    m_yuv->width = s.width;
    m_yuv->height = s.height;
    if (av_frame_get_buffer(m_yuv.get(), 0) < 0) return E_OUTOFMEMORY;
    const Clip* clip = m_run.clip != SIZE_MAX ? &m_plan.clips[m_run.clip] : nullptr;
    if (m_run.kind == RunKind::CodeSource) {
      m_reader = std::make_unique<VideoReader>();
      if (FAILED(hr = m_reader->open(clip->file, clip->streamNumber, m_readerThreads))) return hr;
    }
    if (m_run.kind == RunKind::CodeProgramme) {
      PictureFormat format = m_plan.picture;
      format.bitCount = 24;
      format.rgb565 = false;
      m_rgb.resize(std::size_t(format.size()));
      auto programme = std::make_unique<VideoProgramme>(std::vector<Clip>{*clip}, format, m_plan.fps, m_plan.duration,
                                                        false, m_run.first);
      std::lock_guard lock(m_programmeLock);
      m_programme = std::move(programme);
    }
    return S_OK;
  }

  // The next coded picture; `done` once the run has given all.
  HRESULT next(CodedSample& sample, bool& done) {
    while (true) {
      if (m_cancelled) return E_ABORT;
      HRESULT hr = m_coder.receive(m_packet.get());
      if (FAILED(hr)) return hr;
      if (hr == S_OK) {
        sample.data.clear();
        for (NalUnit unit : splitAnnexB({m_packet->data, std::size_t(m_packet->size)}))
          appendLengthPrefixed(sample.data, unit, m_plan.lengthSize);
        sample.key = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
        const long frame = m_run.first + long(m_packet->pts);
        stamp(m_plan, sample, frame, frame);  // no reordering: decoding order is the grid's
        av_packet_unref(m_packet.get());
        return S_OK;
      }
      if (m_ended) {
        done = true;
        return S_OK;
      }
      if (m_run.first + m_sent < m_run.end) {
        const AVFrame* frame = nullptr;
        if (FAILED(hr = picture(m_run.first + m_sent, &frame))) return hr;
        if (FAILED(hr = m_coder.send(frame, m_sent))) return hr;
        ++m_sent;
      } else {
        if (FAILED(hr = m_coder.send(nullptr, 0))) return hr;
        m_ended = true;
      }
    }
  }

  void cancel() {
    std::lock_guard lock(m_programmeLock);
    if (m_programme) m_programme->cancel();
  }

 private:
  // Frame `frame` of the grid as the programme shows it, in the coder's layout.
  HRESULT picture(long frame, const AVFrame** out) {
    if (m_run.kind == RunKind::CodeSource) {
      const Clip& clip = m_plan.clips[m_run.clip];
      av_frame_unref(m_picture.get());
      const HRESULT hr = m_reader->pick(clip.mediaStart + (m_plan.grid.start(frame) - clip.start) + m_run.shift, m_picture.get());
      if (FAILED(hr)) return hr;
      // Past the stream's end the programme is black; so is a picture of another layout than
      // the stream said it has, which the plan cannot foresee.
      if (hr == S_OK && m_picture->format == m_yuv->format && m_picture->width == m_yuv->width &&
          m_picture->height == m_yuv->height) {
        *out = m_picture.get();
        return S_OK;
      }
    } else if (m_run.kind == RunKind::CodeProgramme) {
      const HRESULT hr = m_programme->draw(frame, m_rgb.data());
      if (FAILED(hr)) return hr;
      if (av_frame_make_writable(m_yuv.get()) < 0) return E_OUTOFMEMORY;
      PictureFormat format = m_plan.picture;
      format.bitCount = 24;
      const RgbPicture from{m_rgb.data(), std::size_t(format.stride()), 3, format.width, format.height};
      I420Planes to;
      for (int p = 0; p < 3; ++p) to.data[p] = m_yuv->data[p], to.stride[p] = m_yuv->linesize[p];
      if (!rgbToI420(from, untaggedMatrix(format.height), to)) return E_UNEXPECTED;
      *out = m_yuv.get();
      return S_OK;
    }
    // Black, in the coder's layout.
    if (av_frame_make_writable(m_yuv.get()) < 0) return E_OUTOFMEMORY;
    const std::ptrdiff_t strides[4]{m_yuv->linesize[0], m_yuv->linesize[1], m_yuv->linesize[2], m_yuv->linesize[3]};
    const bool full = m_run.kind == RunKind::CodeSource && m_plan.clipPlans[m_run.clip].coder.range == AVCOL_RANGE_JPEG;
    av_image_fill_black(m_yuv->data, strides, AVPixelFormat(m_yuv->format), full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG,
                        m_yuv->width, m_yuv->height);
    *out = m_yuv.get();
    return S_OK;
  }

  const SmartCopy::Plan& m_plan;
  const Run& m_run;
  const std::atomic<bool>& m_cancelled;
  const int m_threads, m_readerThreads;
  StretchCoder m_coder;
  long m_sent = 0;
  bool m_ended = false;
  std::unique_ptr<VideoReader> m_reader;
  std::mutex m_programmeLock;  // guards m_programme against cancel
  std::unique_ptr<VideoProgramme> m_programme;
  std::vector<std::uint8_t> m_rgb;
  Packet m_packet{av_packet_alloc()};
  Frame m_picture{av_frame_alloc()};
  Frame m_yuv{av_frame_alloc()};
};

// Coded stretches at most this long are made ahead, on workers, while the runs before them are
// given out; longer ones (whole clips) are made as they are given out. A cut has at most two,
// each shorter than a group of pictures: a worker a core starts a programme's all at once, so
// that the writer waits for the longest alone, not for a queue of them.
constexpr long kAheadFrames = 100;
constexpr std::size_t kMostWorkers = 16;
constexpr unsigned kMostCoderThreads = 4;

// Coder threads for each stretch made ahead. One thread codes a picture fastest for the CPU
// spent, and a stretch too short to fill a frame-threaded coder's pipeline gains little from
// more; so the cores go to the stretches at work together in proportion to their pictures.
// The first has the most: the writer, and the sound interleaved with it, wait for it from the
// start, while each later one has the copied run before it to be made in.
std::vector<int> coderThreads(const SmartCopy::Plan& plan, const std::vector<std::size_t>& aheadRuns,
                              std::size_t workers, unsigned cores) {
  std::vector<int> threads(aheadRuns.size(), 1);
  if (!threads.empty()) threads[0] = int(std::min(cores, kMostCoderThreads));
  if (aheadRuns.size() > workers) return threads;  // more stretches than workers keep every core busy
  long pictures = 0;
  for (std::size_t index : aheadRuns) pictures += plan.runs[index].end - plan.runs[index].first;
  for (std::size_t i = 1; i < aheadRuns.size(); ++i) {
    const Run& r = plan.runs[aheadRuns[i]];
    const long share = pictures > 0 ? (r.end - r.first) * long(cores) / pictures : 1;
    threads[i] = int(std::clamp<long>(share, 1, kMostCoderThreads));
  }
  return threads;
}

}  // namespace

// The run under way and what it reads from. The streaming thread reads and advances `run`;
// workers make the short coded stretches ahead into `ahead`, under `lock`; cancel from any
// thread.
struct CopyRun::State {
  explicit State(const SmartCopy::Plan& p) : plan(p), lastSets(p.headerSets) {
    for (std::size_t i = 0; i < plan.runs.size(); ++i) {
      const Run& r = plan.runs[i];
      if (r.kind != RunKind::Copy && r.end - r.first <= kAheadFrames) aheadRuns.push_back(i);
    }
    ahead.resize(plan.runs.size());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min({std::size_t(cores), kMostWorkers, aheadRuns.size()});
    threadsOf = coderThreads(plan, aheadRuns, workers, cores);
    // Made and not yet given out, at most: as many again as there are workers, so that none
    // waits while the writer gives out a long copied run.
    aheadBound = 2 * workers;
    try {
      for (std::size_t i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer workers only means slower; with none, the stretches are made as they come.
    }
    if (threads.empty()) aheadRuns.clear();
    openAhead(0, L"");
  }
  ~State() {
    stop();
    for (std::thread& t : threads) t.join();
  }

  // One stretch made ahead.
  struct Made {
    bool taken = false;  // a worker is at it, or has made it
    bool done = false;
    HRESULT result = S_OK;
    std::vector<CodedSample> samples;
    std::size_t given = 0;  // the streaming thread's
  };

  void stop() {
    cancelled = true;
    std::lock_guard guard(lock);
    for (StretchMaker* maker : makers) maker->cancel();
    changed.notify_all();
  }

  // A worker: the next stretch not yet taken, while few enough wait to be given out.
  void work() {
    std::unique_lock guard(lock);
    while (true) {
      changed.wait(guard, [&] { return cancelled || nextAhead >= aheadRuns.size() || nextAhead < consumed + aheadBound; });
      if (cancelled || nextAhead >= aheadRuns.size()) return;
      const int threadCount = threadsOf[nextAhead];
      const int readerThreads = nextAhead == 0 ? kReaderThreads : kAheadReaderThreads;
      const std::size_t index = aheadRuns[nextAhead++];
      ahead[index].taken = true;
      guard.unlock();
      std::vector<CodedSample> samples;
      StretchMaker maker(plan, plan.runs[index], cancelled, threadCount, readerThreads);
      {
        std::lock_guard registered(lock);
        makers.push_back(&maker);
      }
      HRESULT hr = maker.open();
      for (bool done = false; SUCCEEDED(hr) && !done;) {
        CodedSample sample;
        hr = maker.next(sample, done);
        if (SUCCEEDED(hr) && !done) samples.push_back(std::move(sample));
      }
      guard.lock();
      makers.erase(std::find(makers.begin(), makers.end(), &maker));
      Made& made = ahead[index];
      made.samples = std::move(samples);
      made.result = hr;
      made.done = true;
      changed.notify_all();
      // Each stretch's coder and reader held tens of megabytes at 1080p, freed now but kept by
      // the allocator: once the last is made, they go back to the system while the writer
      // copies on (a long-lived host keeps them otherwise, and an ending process frees them).
      if (++finished == aheadRuns.size()) {
        guard.unlock();
        malloc_trim(0);
        guard.lock();
      }
    }
  }

  const SmartCopy::Plan& plan;
  std::size_t run = 0;
  bool runStarted = false;
  long decoded = 0;             // samples given so far: the decoding order's count
  std::vector<Bytes> lastSets;  // the parameter sets a decoder has last been given
  // Copy
  InputFormat input;
  std::wstring inputFile;
  // The file of the next copied run from another file, opened meanwhile on a thread of its
  // own: opening reads a file's index and decodes a picture, which the writer need not wait for.
  std::wstring aheadFile;
  std::future<std::pair<HRESULT, InputFormat>> aheadInput;
  Packet packet{av_packet_alloc()};
  int nextPacket = 0;
  // Coding as given out
  std::unique_ptr<StretchMaker> maker;  // guarded by `lock` against cancel
  // Made ahead
  std::atomic<bool> cancelled{false};
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::size_t> aheadRuns;  // the runs made ahead, in order
  std::vector<int> threadsOf;          // of aheadRuns: each one's coder threads
  std::size_t aheadBound = 0;          // made and not yet given out, at most
  std::size_t nextAhead = 0;           // of aheadRuns: the next to take
  std::size_t consumed = 0;            // of aheadRuns: given out
  std::size_t finished = 0;            // of aheadRuns: made
  std::vector<Made> ahead;             // per run
  std::vector<StretchMaker*> makers;   // the workers' under way
  std::vector<std::thread> threads;

  HRESULT startCopy(const Run& r);
  void openAhead(std::size_t fromRun, const std::wstring& after);
  HRESULT copyNext(const Run& r, CodedSample& sample, bool& done);
  HRESULT aheadNext(std::size_t index, CodedSample& sample, bool& done);
};

CopyRun::CopyRun(const SmartCopy::Plan& plan) : m_state(std::make_unique<State>(plan)) {}
CopyRun::~CopyRun() = default;

void CopyRun::cancel() {
  State& s = *m_state;
  s.stop();
  std::lock_guard guard(s.lock);
  if (s.maker) s.maker->cancel();
}

HRESULT CopyRun::next(CodedSample& sample) {
  State& s = *m_state;
  if (!s.packet) return E_OUTOFMEMORY;
  while (s.run < s.plan.runs.size()) {
    if (s.cancelled) return E_ABORT;
    const Run& run = s.plan.runs[s.run];
    const bool made = std::find(s.aheadRuns.begin(), s.aheadRuns.end(), s.run) != s.aheadRuns.end();
    HRESULT hr = S_OK;
    if (!s.runStarted) {
      if (run.kind == RunKind::Copy) {
        hr = s.startCopy(run);
      } else if (!made) {
        auto maker = std::make_unique<StretchMaker>(s.plan, run, s.cancelled);
        {
          std::lock_guard guard(s.lock);
          s.maker = std::move(maker);
        }
        hr = s.maker->open();
      }
      if (FAILED(hr)) return hr;
      s.runStarted = true;
    }
    bool done = false;
    if (run.kind == RunKind::Copy)
      hr = s.copyNext(run, sample, done);
    else if (made)
      hr = s.aheadNext(s.run, sample, done);
    else
      hr = s.maker->next(sample, done);
    if (FAILED(hr)) return hr;
    if (!done) {
      ++s.decoded;
      if (run.kind != RunKind::Copy) s.lastSets.clear();  // the coder's own sets are the decoder's now
      return S_OK;
    }
    ++s.run;
    s.runStarted = false;
    std::lock_guard guard(s.lock);
    s.maker.reset();
  }
  return S_FALSE;
}

HRESULT CopyRun::State::aheadNext(std::size_t index, CodedSample& sample, bool& done) {
  Made& made = ahead[index];
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return cancelled || made.done; });
    if (!made.done) return E_ABORT;
  }
  if (FAILED(made.result)) return made.result;
  if (made.given == made.samples.size()) {
    done = true;
    made.samples = {};
    std::lock_guard guard(lock);
    ++consumed;
    changed.notify_all();
    return S_OK;
  }
  sample = std::move(made.samples[made.given++]);
  return S_OK;
}

HRESULT CopyRun::State::startCopy(const Run& r) {
  const Clip& clip = plan.clips[r.clip];
  const ClipPlan& c = plan.clipPlans[r.clip];
  if (!input || inputFile != clip.file) {
    input.reset();
    HRESULT hr;
    if (aheadInput.valid() && aheadFile == clip.file) {
      std::tie(hr, input) = aheadInput.get();
    } else {
      hr = openInput(clip.file, input);
    }
    if (FAILED(hr)) return hr;
    inputFile = clip.file;
    for (unsigned i = 0; i < input->nb_streams; ++i)
      input->streams[i]->discard = int(i) == c.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  openAhead(run + 1, clip.file);
  const std::int64_t pts = c.pts[std::size_t(r.decodeFirst)];
  HRESULT hr = readKeyframeBefore(*input, c.streamIndex, pts, *packet);
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_INVALID_FILE_FORMAT;
  // To the run's first packet.
  while (!(packet->stream_index == c.streamIndex && packet->pts == pts)) {
    av_packet_unref(packet.get());
    const int error = av_read_frame(input.get(), packet.get());
    if (error < 0) return error == AVERROR_EOF ? VFW_E_INVALID_FILE_FORMAT : resultFromAvError(error);
  }
  nextPacket = r.decodeFirst;
  return S_OK;
}

void CopyRun::State::openAhead(std::size_t fromRun, const std::wstring& after) {
  for (std::size_t i = fromRun; i < plan.runs.size(); ++i) {
    const Run& r = plan.runs[i];
    if (r.kind != RunKind::Copy || plan.clips[r.clip].file == after) continue;
    const std::wstring& file = plan.clips[r.clip].file;
    if (aheadInput.valid() && aheadFile == file) return;
    aheadFile = file;
    try {
      aheadInput = std::async(std::launch::async, [file]() -> std::pair<HRESULT, InputFormat> {
        InputFormat opened;
        try {
          const HRESULT hr = openInput(file, opened);
          return {hr, std::move(opened)};
        } catch (const std::bad_alloc&) {
          return {E_OUTOFMEMORY, nullptr};
        }
      });
    } catch (const std::system_error&) {
      aheadInput = {};  // opened when its run comes
    }
    return;
  }
}

HRESULT CopyRun::State::copyNext(const Run& r, CodedSample& sample, bool& done) {
  const ClipPlan& c = plan.clipPlans[r.clip];
  // The next packet of the stream, which must still be the one planned.
  const auto read = [&]() -> HRESULT {
    while (true) {
      av_packet_unref(packet.get());
      const int error = av_read_frame(input.get(), packet.get());
      if (error < 0) return error == AVERROR_EOF ? VFW_E_INVALID_FILE_FORMAT : resultFromAvError(error);
      if (packet->stream_index == c.streamIndex)
        return packet->pts == c.pts[std::size_t(nextPacket)] ? S_OK : VFW_E_INVALID_FILE_FORMAT;
    }
  };
  // The first picture's leading pictures are left out: the stretch before it coded their places.
  if (nextPacket == r.decodeFirst + 1)
    for (int k = 0; k < r.leftOut; ++k, ++nextPacket)
      if (const HRESULT hr = read(); FAILED(hr)) return hr;
  if (nextPacket >= r.decodeEnd) {
    done = true;
    av_packet_unref(packet.get());
    return S_OK;
  }
  if (nextPacket > r.decodeFirst)
    if (const HRESULT hr = read(); FAILED(hr)) return hr;
  sample.data.clear();
  if (nextPacket == r.decodeFirst && lastSets != c.framing.parameterSets) {
    for (const Bytes& set : c.framing.parameterSets) appendLengthPrefixed(sample.data, set, plan.lengthSize);
    lastSets = c.framing.parameterSets;
  }
  const std::span<const std::uint8_t> data{packet->data, std::size_t(packet->size)};
  if (c.framing.lengthSize == plan.lengthSize) {
    sample.data.insert(sample.data.end(), data.begin(), data.end());
  } else {
    const NalCodec codec = plan.settings.codec;
    for (NalUnit unit : splitSample(data, c.framing.lengthSize))
      if (c.framing.lengthSize > 0 || !isAccessUnitDelimiter(codec, nalType(codec, unit)))
        appendLengthPrefixed(sample.data, unit, plan.lengthSize);
  }
  if (nextPacket == r.decodeFirst && decoded > 0) {
    const NalCodec codec = plan.settings.codec;
    for (NalUnit unit : splitLengthPrefixed(sample.data, plan.lengthSize))
      if (isCleanRandomAccess(codec, nalType(codec, unit)))
        markBrokenLink(sample.data.data() + (unit.data() - sample.data.data()));
  }
  sample.key = c.key[std::size_t(nextPacket)];
  const int shown = c.presentation[std::size_t(nextPacket)] - c.presentation[std::size_t(r.decodeFirst)];
  stamp(plan, sample, r.first + shown, decoded);
  ++nextPacket;
  return S_OK;
}


}  // namespace media
