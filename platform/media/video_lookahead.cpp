// SPDX-License-Identifier: LGPL-2.1-or-later
#include "video_lookahead.h"

#include "media_warning.h"

#include <algorithm>
#include <atomic>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

#include "picture_colour.h"

namespace media {
namespace {
// Pictures of a piece under conversion at once, in bytes of the group's pictures.
constexpr std::size_t kConvertingBytes = 8 << 20;
// Writing a file, the pictures a piece makes ahead, in bytes: a handful of big ones, more of
// small ones.
constexpr std::size_t kRoomBytes = 16 << 20;
// Writing a file, from a megapixel on, a decoder of four threads outruns any encoder of its
// pictures, and each thread more holds pictures of its own. A preview keeps all it can get.
constexpr int kBigPicture = 1 << 20;
constexpr int kBigPictureDecoderThreads = 4;
// A stream ending this much before its clip does is told of.
constexpr REFERENCE_TIME kToldShortfall = 5'000'000;
}  // namespace

// One picture's memory, pooled: allocated once, reused for the whole run. Lent out, it is
// its own owner, counted; the last release puts it back in the pool that lent it.
struct VideoLookahead::Buffer final : IUnknown {
  struct Freer {
    void operator()(std::uint8_t* data) const { av_free(data); }
  };
  std::unique_ptr<std::uint8_t, Freer> data;
  std::atomic<ULONG> references{0};
  std::shared_ptr<Pool> lentFrom;  // while lent

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  STDMETHODIMP_(ULONG) Release() override;
};

// Free picture memory, shared by the look-ahead and whatever it has lent: a picture given
// back after the look-ahead has gone is freed with the pool.
struct VideoLookahead::Pool {
  std::mutex lock;
  std::vector<std::unique_ptr<Buffer>> free;

  std::unique_ptr<Buffer> take() {
    std::lock_guard guard(lock);
    if (free.empty()) return nullptr;
    std::unique_ptr<Buffer> buffer = std::move(free.back());
    free.pop_back();
    return buffer;
  }
  void put(std::unique_ptr<Buffer> buffer) {
    std::lock_guard guard(lock);
    free.push_back(std::move(buffer));
  }
};

STDMETHODIMP_(ULONG) VideoLookahead::Buffer::Release() {
  const ULONG remaining = --references;
  if (remaining == 0) {
    const std::shared_ptr<Pool> pool = std::move(lentFrom);
    pool->put(std::unique_ptr<Buffer>(this));
  }
  return remaining;
}

// A frame of a piece, in order. While its picture is converted the buffer is with the
// conversion, which puts it back if the slot is still there: a slot with a buffer is made.
struct VideoLookahead::Slot {
  long frame;
  std::unique_ptr<Buffer> buffer;
  HRESULT result = S_OK;
};

// A decoded frame on its way into a slot's buffer.
struct VideoLookahead::Conversion {
  Piece* piece;
  long frame;
  std::unique_ptr<Buffer> buffer;
  Frame source;
};

// Frames [first, end) of the grid, all shown from one clip. Its worker decodes them in order
// into `ready`, never more than `room` at a time, and hands their conversion to the
// converters, no more than `m_convertingPerPiece` at once.
struct VideoLookahead::Piece {
  Piece(std::size_t clip, long first) : clip(clip), first(first), end(first + 1) {}
  std::size_t clip;
  long first, end;
  std::deque<Slot> ready;
  std::size_t room = 1;
  std::condition_variable roomMade;  // its worker, waiting for room
  bool workerWaiting = false;
  std::size_t converting = 0;
  std::size_t charge = 0;   // budget held from admission until retired
  bool started = false;     // a worker has taken it
  bool finished = false;    // its worker has made all it will
  bool retired = false;     // delivered or passed over; its charge is returned
  HRESULT failure = S_OK;
};

struct VideoLookahead::Reader {
  std::wstring file;
  int streamNumber;
  VideoReader reader;
  explicit Reader(const Clip& clip) : file(clip.file), streamNumber(clip.streamNumber) {}
};

VideoLookahead::VideoLookahead(const std::vector<Clip>& clips, const FrameGrid& grid, const PictureFormat& format,
                               Options options)
    : m_clips(clips), m_grid(grid), m_format(format), m_options(options), m_pool(std::make_shared<Pool>()) {
  // Pieces: the runs of frames that one clip shows.
  for (long frame = std::max(0L, m_options.firstFrame); frame < m_grid.count(); ++frame) {
    const REFERENCE_TIME t = m_grid.start(frame);
    std::size_t clip = SIZE_MAX;
    for (std::size_t i = 0; i < m_clips.size() && clip == SIZE_MAX; ++i)
      if (m_clips[i].start <= t && t < m_clips[i].stop) clip = i;
    if (clip == SIZE_MAX) continue;
    if (!m_pieces.empty() && m_pieces.back().clip == clip && m_pieces.back().end == frame)
      ++m_pieces.back().end;
    else
      m_pieces.emplace_back(clip, frame);
  }
  const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
  int workers = m_options.workers > 0 ? m_options.workers : processors;
  workers = std::max(1, std::min<int>(workers, int(m_pieces.size())));
  // The processors shared among the decoders that run at once; at least two threads each,
  // so that one decoder's waits overlap with its own work, and no more than eight: decoding
  // one stream is mostly serial, and each thread holds pictures of its own.
  const bool big = !m_options.realTime && m_format.width * m_format.height >= kBigPicture;
  const int mostThreads = big ? kBigPictureDecoderThreads : 8;
  m_decoderThreads = std::clamp(processors / workers, 2, std::max(2, std::min(processors, mostThreads)));
  // A decoder holds about a picture per thread besides its references, and the frames its
  // piece has under conversion.
  const std::size_t picture = std::size_t(m_format.size());
  m_readerCost = picture / 2 * std::size_t(m_decoderThreads + 8) + kConvertingBytes / 2;
  // Pictures a piece may make ahead: a quarter of the budget (at most kRoomBytes for a file),
  // at least two. Decoding one stream is mostly serial, so what later pieces bank while an
  // earlier one plays is what runs them in parallel; a few pieces at once are enough to keep
  // the writer fed.
  const std::size_t ahead = m_options.realTime ? m_options.memoryBudget / 4 : std::min(m_options.memoryBudget / 4, kRoomBytes);
  const std::size_t room = std::clamp<std::size_t>(ahead / std::max<std::size_t>(picture, 1), 2, 64);
  for (Piece& piece : m_pieces) {
    piece.room = std::min<std::size_t>(room, std::size_t(piece.end - piece.first));
    piece.charge = m_readerCost + piece.room * picture;
  }
  m_team = std::make_unique<SliceTeam>(std::min(processors, 8) - 1);
  m_workerCount = std::size_t(workers);
  // Pictures convert whole, several at once (and big ones in bands on the team as well): a
  // piece's worker then only decodes, and one long clip is made as fast as it decodes. Each
  // conversion under way holds a decoded frame: big pictures, which the team bands anyway,
  // have fewer under way.
  const int converters = std::clamp(processors / 2, 1, 8);
  m_convertingPerPiece =
      std::min<std::size_t>(converters, std::max<std::size_t>(2, kConvertingBytes / std::max<std::size_t>(picture, 1)));
  try {
    for (int i = 0; i < converters; ++i) m_converters.emplace_back([this] { convert(); });
    for (int i = 0; i < workers; ++i) m_workers.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads only means slower; with no worker or converter, draw reports it.
  }
  std::lock_guard lock(m_lock);
  m_started = m_converters.empty() ? 0 : m_workers.size();
}

void VideoLookahead::cancel() {
  std::lock_guard lock(m_lock);
  m_stop = true;
  for (Piece& piece : m_pieces) piece.roomMade.notify_all();
  m_changed.notify_all();
  m_ready.notify_all();
}

VideoLookahead::~VideoLookahead() {
  cancel();
  for (std::thread& worker : m_workers) worker.join();
  {
    std::lock_guard lock(m_lock);
    m_convertersDone = true;
  }
  m_convert.notify_all();
  for (std::thread& converter : m_converters) converter.join();
}

// A converter: the queued conversion of the earliest frame, the one due soonest, until the
// look-ahead goes. Once stopped, what is queued is let go unconverted.
void VideoLookahead::convert() {
  Scalers scalers;  // the latest used first
  ToneMapper toneMapper;
  Frame mapped(av_frame_alloc());
  std::unique_lock lock(m_lock);
  while (true) {
    m_convert.wait(lock, [&] { return m_convertersDone || !m_conversions.empty(); });
    if (m_conversions.empty()) return;
    auto earliest = std::min_element(m_conversions.begin(), m_conversions.end(),
                                     [](const Conversion& a, const Conversion& b) { return a.frame < b.frame; });
    Conversion job = std::move(*earliest);
    m_conversions.erase(earliest);
    const bool stopped = m_stop;
    lock.unlock();
    HRESULT hr = VFW_E_WRONG_STATE;
    if (!stopped) hr = draw(*job.source, job.buffer->data.get(), scalers, toneMapper, mapped.get());
    av_frame_unref(job.source.get());
    lock.lock();
    m_shells.push_back(std::move(job.source));
    Piece& piece = *job.piece;
    --piece.converting;
    auto slot =
        std::find_if(piece.ready.begin(), piece.ready.end(), [&](const Slot& s) { return s.frame == job.frame; });
    if (slot != piece.ready.end()) {
      slot->buffer = std::move(job.buffer);
      slot->result = hr;
      if (m_drawWaiting) m_ready.notify_one();
    } else {
      m_pool->put(std::move(job.buffer));  // passed over meanwhile
    }
    if (piece.workerWaiting) piece.roomMade.notify_one();
  }
}

// A converter's drawing of one decoded picture: high dynamic range mapped to SDR first.
HRESULT VideoLookahead::draw(const AVFrame& source, std::uint8_t* picture, Scalers& scalers, ToneMapper& toneMapper,
                             AVFrame* mapped) {
  if (!isHighDynamicRange(source.color_trc)) return drawFrame(source, m_format, picture, scalerFor(source, scalers));
  if (mapped == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = toneMapper.map(source, mapped);
  if (SUCCEEDED(hr)) hr = drawFrame(*mapped, m_format, picture, scalerFor(*mapped, scalers));
  av_frame_unref(mapped);
  return hr;
}

// A converter's own scaler for the frame's geometry: one per source shape seen lately, so
// that pieces of different sizes converted in turn do not rebuild contexts at every picture.
BandScaler& VideoLookahead::scalerFor(const AVFrame& frame, Scalers& scalers) {
  const ScalerKey key{frame.width,
                      frame.height,
                      frame.format,
                      frame.sample_aspect_ratio.num,
                      frame.sample_aspect_ratio.den,
                      frame.colorspace,
                      frame.color_range};
  for (auto it = scalers.begin(); it != scalers.end(); ++it)
    if (it->first == key) {
      std::rotate(scalers.begin(), it, it + 1);
      return *scalers.front().second;
    }
  if (scalers.size() >= 4) scalers.pop_back();
  scalers.emplace(scalers.begin(), key, std::make_unique<BandScaler>(m_team.get()));
  return *scalers.front().second;
}

// Under m_lock.
bool VideoLookahead::admissible(std::size_t index) const {
  if (index == m_front) return true;  // what is due next always goes ahead
  const Piece& piece = m_pieces[index];
  if (m_options.realTime) {
    if (m_delivered < 0) return false;
    if (m_grid.start(piece.first) - m_grid.start(m_delivered) > m_options.realTimeAhead) return false;
  }
  return m_used + piece.charge <= m_options.memoryBudget;
}

void VideoLookahead::work() {
  std::unique_lock lock(m_lock);
  while (true) {
    m_changed.wait(lock, [&] { return m_stop || (m_next < m_pieces.size() && admissible(m_next)); });
    if (m_stop) return;
    Piece& piece = m_pieces[m_next++];
    piece.started = true;
    m_used += piece.charge;
    lock.unlock();
    runPiece(piece);
    lock.lock();
    piece.finished = true;
    if (piece.retired) {
      m_used -= piece.charge;
      m_changed.notify_all();  // room in the budget
    }
    if (m_drawWaiting) m_ready.notify_one();
  }
}

HRESULT VideoLookahead::takeReader(const Clip& clip, std::unique_ptr<Reader>& reader) {
  {
    std::lock_guard lock(m_lock);
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it)
      if ((*it)->file == clip.file && (*it)->streamNumber == clip.streamNumber) {
        reader = std::move(*it);
        m_idle.erase(it);
        return S_OK;
      }
  }
  auto opened = std::make_unique<Reader>(clip);
  const HRESULT hr = opened->reader.open(clip.file, clip.streamNumber, m_decoderThreads);
  if (SUCCEEDED(hr)) reader = std::move(opened);
  return hr;
}

void VideoLookahead::giveBack(std::unique_ptr<Reader> reader) {
  std::unique_ptr<Reader> closed;  // closed outside the lock
  std::lock_guard lock(m_lock);
  // As many idle readers as workers: enough for every worker to find its file open again.
  if (m_idle.size() >= m_workerCount) {
    closed = std::move(m_idle.front());
    m_idle.erase(m_idle.begin());
  }
  m_idle.push_back(std::move(reader));
}

// Worker, without the lock but where it is taken.
void VideoLookahead::runPiece(Piece& piece) {
  const Clip& clip = m_clips[piece.clip];
  std::unique_ptr<Reader> reader;
  HRESULT hr = S_OK;
  try {
    hr = takeReader(clip, reader);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // A clip starting between two frames starts with the later: its pictures then follow on
  // from there, at most a frame period later than the grid says.
  REFERENCE_TIME shift = 0;
  bool heldTold = false;
  if (SUCCEEDED(hr)) {
    const REFERENCE_TIME first = clip.mediaStart + (m_grid.start(piece.first) - clip.start);
    REFERENCE_TIME shown = first;
    hr = reader->reader.firstFrom(first, &shown);
    if (hr == S_OK && shown > first && shown - first < m_grid.start(piece.first + 1) - m_grid.start(piece.first))
      shift = shown - first;
  }
  for (long frame = piece.first; SUCCEEDED(hr) && frame < piece.end; ++frame) {
    Frame source;
    {
      std::unique_lock lock(m_lock);
      piece.workerWaiting = true;
      piece.roomMade.wait(lock, [&] {
        return m_stop || piece.retired || (piece.ready.size() < piece.room && piece.converting < m_convertingPerPiece);
      });
      piece.workerWaiting = false;
      if (m_stop || piece.retired) break;
      if (frame < m_delivered) continue;  // passed over already
      if (!m_shells.empty()) {
        source = std::move(m_shells.back());
        m_shells.pop_back();
      }
    }
    std::unique_ptr<Buffer> buffer = m_pool->take();
    if (buffer == nullptr) {
      buffer = std::make_unique<Buffer>();
      buffer->data.reset(static_cast<std::uint8_t*>(av_malloc(std::size_t(m_format.size()))));
    }
    if (source == nullptr) source.reset(av_frame_alloc());
    if (buffer->data == nullptr || source == nullptr) {
      hr = E_OUTOFMEMORY;
      break;
    }
    const REFERENCE_TIME mediaTime = clip.mediaStart + (m_grid.start(frame) - clip.start) + shift;
    hr = reader->reader.pick(mediaTime, source.get());
    if (FAILED(hr)) break;
    if (const REFERENCE_TIME end = reader->reader.endOfPictures(); !heldTold && end >= 0 && mediaTime > end) {
      // Held a moment past the end is what a sound a little longer than the pictures means;
      // held for long, the stream is short of its stated length, and the user is told.
      heldTold = true;
      if (const REFERENCE_TIME stated = reader->reader.fileLength(); stated - end > kToldShortfall)
        warnAboutMedia(clip.file, L"pictures end at " + secondsText(end) + L" of " + secondsText(stated) +
                                      L"; the last one is held");
    }
    const bool black = hr == S_FALSE;  // the stream has ended before this frame
    if (black) drawBlack(m_format, buffer->data.get());
    std::lock_guard lock(m_lock);
    if (piece.retired) {
      m_pool->put(std::move(buffer));
      av_frame_unref(source.get());  // shells go back empty
      m_shells.push_back(std::move(source));
      break;
    }
    if (black) {
      piece.ready.push_back(Slot{frame, std::move(buffer)});
      m_shells.push_back(std::move(source));
      if (m_drawWaiting) m_ready.notify_one();
    } else {
      piece.ready.push_back(Slot{frame, nullptr});
      ++piece.converting;
      m_conversions.push_back(Conversion{&piece, frame, std::move(buffer), std::move(source)});
      m_convert.notify_one();
    }
    hr = S_OK;
  }
  if (reader != nullptr && SUCCEEDED(hr)) giveBack(std::move(reader));
  std::lock_guard lock(m_lock);
  piece.failure = hr;
}

// Under m_lock: every piece that ends at or before `frame` is done with.
void VideoLookahead::retirePassed(long frame) {
  bool changed = false;
  while (m_front < m_pieces.size() && m_pieces[m_front].end <= frame) {
    Piece& piece = m_pieces[m_front++];
    for (Slot& slot : piece.ready)
      if (slot.buffer) m_pool->put(std::move(slot.buffer));
    piece.ready.clear();
    piece.retired = true;
    piece.roomMade.notify_all();
    if (!piece.started) {
      // Never to be made: its worker-to-be moves on to what is still due.
      if (m_next < m_front) m_next = m_front;
    } else if (piece.finished) {
      m_used -= piece.charge;
    }
    changed = true;
  }
  // Admission depends on the front, the budget and, in real time, on the frame played.
  if (changed || m_options.realTime) m_changed.notify_all();
}

HRESULT VideoLookahead::draw(long frame, std::uint8_t* picture) {
  IUnknown* owner = nullptr;
  const std::uint8_t* data = nullptr;
  const HRESULT hr = lend(frame, &owner, &data);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) {
    drawBlack(m_format, picture);
    return S_OK;
  }
  std::memcpy(picture, data, std::size_t(m_format.size()));
  owner->Release();
  return S_OK;
}

HRESULT VideoLookahead::lend(long frame, IUnknown** owner, const std::uint8_t** data) {
  *owner = nullptr;
  *data = nullptr;
  std::unique_lock lock(m_lock);
  if (m_stop) return VFW_E_WRONG_STATE;
  if (m_started == 0 && !m_pieces.empty()) return E_OUTOFMEMORY;
  m_delivered = frame;
  retirePassed(frame);
  if (m_front == m_pieces.size() || frame < m_pieces[m_front].first) return S_FALSE;  // no clip has media here
  Piece& piece = m_pieces[m_front];
  while (true) {
    while (!piece.ready.empty() && piece.ready.front().frame < frame) {
      if (piece.ready.front().buffer) m_pool->put(std::move(piece.ready.front().buffer));
      piece.ready.pop_front();
      if (piece.workerWaiting) piece.roomMade.notify_one();
    }
    if (!piece.ready.empty() && piece.ready.front().buffer) break;
    if (piece.ready.empty() && piece.finished) return FAILED(piece.failure) ? piece.failure : E_UNEXPECTED;
    if (m_stop) return VFW_E_WRONG_STATE;
    m_drawWaiting = true;
    m_ready.wait(lock);
    m_drawWaiting = false;
  }
  if (const HRESULT hr = piece.ready.front().result; FAILED(hr)) return hr;
  Buffer* buffer = piece.ready.front().buffer.release();
  piece.ready.pop_front();
  if (piece.workerWaiting) piece.roomMade.notify_one();
  lock.unlock();
  buffer->lentFrom = m_pool;
  buffer->AddRef();
  *owner = buffer;
  *data = buffer->data.get();
  return S_OK;
}

}  // namespace media
