// SPDX-License-Identifier: LGPL-2.1-or-later
// The multiplexer filter every container shares: any number of inputs (there is always one
// free), one output carrying the file's bytes, each sample timed with its offset in the file.
#include "../../com/injected_fault.h"
#include "multiplexer.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "../../com/class_registry.h"
#include "../../media/muxer.h"
#include "../base_pin.h"
#include "file_writer.h"

namespace {

// Samples an input may hold while it waits for the others: enough to interleave, little
// enough that memory stays flat however long the programme. Small ones (coded sound) may
// queue up to a byte budget, seconds of them, so that a stream whose first sample comes late
// (a coded picture) does not hold the others back.
constexpr std::size_t kQueueLimit = 8;
constexpr std::size_t kQueueBytes = 1 << 20;
constexpr long kChunkSize = 256 * 1024;

class Multiplexer;

class MultiplexerInput final : public CBaseInputPin {
 public:
  MultiplexerInput(const wchar_t* name, Multiplexer* mux);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT CompleteConnect(IPin* connector) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;

 private:
  Multiplexer* m_mux;
};

class MultiplexerOutput final : public CBaseOutputPin {
 public:
  MultiplexerOutput(CBaseFilter* filter, const MultiplexerKind& kind)
      : CBaseOutputPin(kind.outputName, filter), m_kind(kind) {}
  HRESULT CheckMediaType(const CMediaType* type) override {
    return type->majortype == MEDIATYPE_Stream && type->subtype == m_kind.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *type = CMediaType(&MEDIATYPE_Stream);
    type->SetSubtype(&m_kind.subtype);
    type->SetFormatType(&FORMAT_None);
    type->SetVariableSize();
    return S_OK;
  }
  HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max(request->cBuffers, 2L);
    request->cbBuffer = std::max(request->cbBuffer, kChunkSize);
    return S_OK;
  }

 private:
  const MultiplexerKind& m_kind;
};

// Every input's streaming thread calls receive and EndOfStream: they only queue their samples
// under m_lock, and an input whose queue is full waits on m_changed. The filter's own writer
// thread takes them in time order and writes them through the output, so that writing the
// file overlaps with making the next samples. The application thread builds the muxer and
// starts the writer on leaving Stopped and, in Stop, wakes every waiter and joins the writer
// before the muxer goes. m_lock guards the queues and the run flags; the muxer and the output
// are the writer's alone while it runs. The pins list changes only while stopped, under the
// filter lock.
class Multiplexer final : public CBaseFilter, public IConfigInterleaving {
 public:
  explicit Multiplexer(const MultiplexerKind& kind)
      : CBaseFilter(kind.name, nullptr, kind.clsid), m_kind(kind), m_output(this, kind) {
    addInput();
  }

  bool accepts(const AM_MEDIA_TYPE& type) const { return m_kind.accepts(type); }
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IConfigInterleaving) return GetInterface(static_cast<IConfigInterleaving*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }

  int GetPinCount() override { return int(m_inputs.size()) + 1; }
  CBasePin* GetPin(int index) override {
    if (index >= 0 && index < int(m_inputs.size())) return m_inputs[index].get();
    return index == int(m_inputs.size()) ? &m_output : nullptr;
  }

  STDMETHODIMP put_Mode(InterleavingMode mode) override {
    PLATFORM_FAULT_POINT("IConfigInterleaving::put_Mode");
    if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) return E_INVALIDARG;
    std::lock_guard lock(m_filterLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    m_mode = mode;
    return S_OK;
  }
  STDMETHODIMP get_Mode(InterleavingMode* mode) override {
    if (mode == nullptr) return E_POINTER;
    std::lock_guard lock(m_filterLock);
    *mode = m_mode;
    return S_OK;
  }
  // Samples go out one by one in time order, so the interleave is as fine as the samples.
  STDMETHODIMP put_Interleaving(const REFERENCE_TIME* interleave, const REFERENCE_TIME* preroll) override {
    std::lock_guard lock(m_filterLock);
    if (interleave != nullptr) m_interleave = *interleave;
    if (preroll != nullptr) m_preroll = *preroll;
    return S_OK;
  }
  STDMETHODIMP get_Interleaving(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) override {
    if (interleave == nullptr || preroll == nullptr) return E_POINTER;
    std::lock_guard lock(m_filterLock);
    *interleave = m_interleave;
    *preroll = m_preroll;
    return S_OK;
  }

  STDMETHODIMP Pause() override {
    std::lock_guard lock(m_filterLock);
    if (m_state != State_Stopped) return CBaseFilter::Pause();
    if (!m_output.IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = begin();
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    if (FAILED(hr)) end();
    return hr;
  }

  // A run stopped before its end still leaves a whole file: what was written, with its index.
  // The file writer stops after this filter (IStopsAfterUpstream), so it still takes the end.
  STDMETHODIMP Stop() override {
    std::lock_guard lock(m_filterLock);
    if (m_state == State_Stopped) return S_OK;
    end();
    return CBaseFilter::Stop();
  }

  ~Multiplexer() override { end(); }

  void addInput() {
    wchar_t name[32];
    std::swprintf(name, 32, L"Input %02d", int(m_inputs.size()) + 1);
    m_inputs.push_back(std::make_unique<MultiplexerInput>(name, this));
  }

  // The last input was just connected: offer a new free one.
  void inputConnected(MultiplexerInput* input) {
    if (!m_inputs.empty() && m_inputs.back().get() == input) addInput();
  }

  HRESULT receive(MultiplexerInput* input, IMediaSample* sample) {
    std::unique_lock lock(m_lock);
    Queue* queue = queueOf(input);
    if (queue == nullptr) return VFW_E_WRONG_STATE;
    // A full queue waits until it is half empty: one wake for several samples written.
    if (queue->full())
      m_changed.wait(lock, [&] { return !m_active || FAILED(m_failure) || queue->halfEmpty(); });
    if (!m_active) return VFW_E_WRONG_STATE;
    if (FAILED(m_failure)) return m_failure;
    queue->samples.emplace_back(sample);
    queue->bytes += std::size_t(std::max(0L, sample->GetActualDataLength()));
    if (m_writerWaiting) m_work.notify_one();
    return S_OK;
  }

  HRESULT EndOfStream(CBaseInputPin* pin) override {
    std::unique_lock lock(m_lock);
    Queue* queue = queueOf(static_cast<MultiplexerInput*>(pin));
    if (queue == nullptr || !m_active) return VFW_E_WRONG_STATE;
    if (FAILED(m_failure)) return m_failure;
    queue->ended = true;
    if (m_writerWaiting) m_work.notify_one();
    return S_OK;
  }

 private:
  struct Queue {
    MultiplexerInput* input;
    int stream;
    std::deque<IMediaSamplePtr> samples;
    std::size_t bytes = 0;  // of the samples' data
    bool full() const { return samples.size() >= kQueueLimit && bytes >= kQueueBytes; }
    bool halfEmpty() const { return samples.size() <= kQueueLimit / 2 || bytes <= kQueueBytes / 2; }
    REFERENCE_TIME last = 0;  // for samples that carry no time
    bool ended = false;
  };

  Queue* queueOf(MultiplexerInput* input) {
    for (Queue& queue : m_queues)
      if (queue.input == input) return &queue;
    return nullptr;
  }

  // Application thread: refuses further samples, lets the writer put what is queued into the
  // file (a stopped run keeps every sample it delivered), joins it, and ends the file where
  // the writer had not; nothing is left of the run.
  void end() {
    std::unique_lock stream(m_lock);
    m_active = false;
    m_changed.notify_all();
    m_work.notify_all();
    stream.unlock();
    if (m_writer.joinable()) m_writer.join();
    stream.lock();
    if (m_muxer && !m_finished && SUCCEEDED(m_failure)) {
      m_finished = true;
      stream.unlock();
      m_muxer->finish();
      stream.lock();
    }
    m_muxer.reset();
    m_direct = nullptr;
    m_queues.clear();
  }

  // Application thread, leaving Stopped: one stream per connected input, in pin order.
  HRESULT begin() {
    std::vector<CMediaType> types;
    std::vector<Queue> queues;
    for (auto& input : m_inputs) {
      if (!input->IsConnected()) continue;
      queues.push_back({input.get(), int(types.size()), {}, 0, false});
      types.push_back(input->CurrentMediaType());
    }
    std::unique_ptr<media::Muxer> muxer = m_kind.make();
    if (!muxer) return E_OUTOFMEMORY;
    HRESULT hr = muxer->open(
        types,
        [this](std::int64_t offset, const std::uint8_t* data, std::size_t size, IUnknown* keeper) {
          return send(offset, data, size, keeper);
        },
        [this](std::int64_t offset, std::uint8_t* data, std::size_t size, std::size_t* read) {
          return readBack(offset, data, size, read);
        });
    if (FAILED(hr)) return hr;
    IFileWriterInputPtr direct;
    if (IPin* peer = m_output.GetConnected()) peer->QueryInterface(IID_IFileWriterInput, reinterpret_cast<void**>(&direct));
    std::lock_guard stream(m_lock);
    m_direct = std::move(direct);
    m_muxer = std::move(muxer);
    m_queues = std::move(queues);
    m_active = true;
    m_finished = false;
    m_failure = S_OK;
    try {
      m_writer = std::thread([this] { write(); });
    } catch (const std::system_error&) {
      m_active = false;
      m_failure = E_OUTOFMEMORY;  // Pause's end() lets the run go without ending a file
    }
    return m_failure;
  }

  // The writing streaming thread: the file's bytes to the writer, straight into the file when
  // it is the file writer (kept bytes may be written later, while this thread goes on),
  // otherwise copied into samples.
  HRESULT send(std::int64_t offset, const std::uint8_t* data, std::size_t size, IUnknown* keeper) {
    if (m_direct && keeper != nullptr) return m_direct->WriteLaterAt(offset, data, long(size), keeper);
    if (m_direct) return m_direct->WriteAt(offset, data, long(size));
    while (size > 0) {
      IMediaSamplePtr sample;
      HRESULT hr = m_output.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;
      BYTE* buffer = nullptr;
      sample->GetPointer(&buffer);
      const std::size_t chunk = std::min<std::size_t>(size, std::size_t(sample->GetSize()));
      std::memcpy(buffer, data, chunk);
      sample->SetActualDataLength(long(chunk));
      REFERENCE_TIME start = offset, stop = offset + REFERENCE_TIME(chunk);
      sample->SetTime(&start, &stop);
      hr = m_output.Deliver(sample);
      if (FAILED(hr)) return hr;
      offset += REFERENCE_TIME(chunk);
      data += chunk;
      size -= chunk;
    }
    return S_OK;
  }

  // The writing streaming thread: what the file writer already holds, for a muxer that moves
  // its index in front of its data. Any other peer cannot be read.
  HRESULT readBack(std::int64_t offset, std::uint8_t* data, std::size_t size, std::size_t* read) {
    *read = 0;
    if (!m_direct) return E_NOTIMPL;
    LONG got = 0;
    const HRESULT hr = m_direct->ReadAt(offset, data, LONG(std::min<std::size_t>(size, 1 << 30)), &got);
    *read = std::size_t(std::max(got, LONG(0)));
    return hr;
  }

  static REFERENCE_TIME timeOf(Queue& queue, IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) queue.last = start;
    return queue.last;
  }

  // The writer thread, from leaving Stopped to Stop: whatever can be written, outside the
  // lock (in full interleave the earliest head while every unfinished input has one,
  // otherwise whatever is queued), then the end of the file once every input has ended.
  void write() {
    std::unique_lock lock(m_lock);
    while (running()) {
      // Draining lets the lock go while it writes, so what it saw may have changed since:
      // the state is looked at again, under the lock, before waiting for the next change.
      if (drain(lock) || !running()) continue;
      m_writerWaiting = true;
      m_work.wait(lock);
      m_writerWaiting = false;
    }
    // Stopped: no more samples come, so what is queued goes out in time order, unwaited.
    if (writable()) drain(lock);
    for (Queue& queue : m_queues) queue.samples.clear(), queue.bytes = 0;
  }

  // Under m_lock: whether the file can take more, and whether the writer goes on waiting for it.
  bool writable() const { return SUCCEEDED(m_failure) && !m_finished; }
  bool running() const { return m_active && writable(); }

  // Writer thread, under m_lock: writes what can be written; whether it wrote anything.
  bool drain(std::unique_lock<std::mutex>& lock) {
    bool wrote = false;
    while (writable()) {
      Queue* next = nullptr;
      REFERENCE_TIME earliest = 0;
      bool waiting = false;
      for (Queue& queue : m_queues) {
        if (queue.samples.empty()) {
          waiting = waiting || !queue.ended;
          continue;
        }
        const REFERENCE_TIME time = timeOf(queue, queue.samples.front());
        if (next == nullptr || time < earliest) next = &queue, earliest = time;
      }
      if (next == nullptr) {
        if (!waiting && m_active) finish(lock);
        break;
      }
      if (waiting && m_active && m_mode == INTERLEAVE_FULL) break;
      IMediaSamplePtr sample = std::move(next->samples.front());
      next->samples.pop_front();
      const bool wasHalfEmpty = next->halfEmpty();
      next->bytes -= std::min(next->bytes, std::size_t(std::max(0L, sample->GetActualDataLength())));
      if (!wasHalfEmpty && next->halfEmpty()) m_changed.notify_all();
      const int stream = next->stream;
      lock.unlock();
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      media::Muxer::Unit unit;
      unit.data = data;
      unit.size = std::size_t(sample->GetActualDataLength());
      unit.key = sample->IsSyncPoint() == S_OK;
      const IUnknownPtr keeper = keeperOf(sample);
      unit.keeper = keeper;
      unit.timed = SUCCEEDED(sample->GetTime(&unit.start, &unit.stop));
      REFERENCE_TIME decodeEnd = 0;
      unit.decodeTimed = sample->GetMediaTime(&unit.decode, &decodeEnd) == S_OK;
      const HRESULT hr = m_muxer->write(stream, unit);
      sample = nullptr;
      lock.lock();
      wrote = true;
      if (FAILED(hr)) fail(hr);
    }
    return wrote;
  }

  // What keeps a sample's bytes: the owner of memory lent to it, so that the sample can go
  // back to its pool at once, or else the sample itself.
  static IUnknownPtr keeperOf(IMediaSample* sample) {
    IMediaSampleLendingPtr lending;
    IUnknownPtr lender;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSampleLending, reinterpret_cast<void**>(&lending))) &&
        lending->GetLender(&lender) == S_OK)
      return lender;
    return IUnknownPtr(sample);
  }

  void finish(std::unique_lock<std::mutex>& lock) {
    m_finished = true;
    lock.unlock();
    HRESULT hr = m_muxer->finish();
    if (SUCCEEDED(hr)) hr = m_output.DeliverEndOfStream();
    lock.lock();
    if (FAILED(hr)) fail(hr);
  }

  // Under m_lock.
  void fail(HRESULT hr) {
    m_failure = hr;
    for (Queue& queue : m_queues) queue.samples.clear(), queue.bytes = 0;
    m_changed.notify_all();
    if (hr != VFW_E_WRONG_STATE) NotifyStreamingError(hr);
  }

  const MultiplexerKind& m_kind;
  std::vector<std::unique_ptr<MultiplexerInput>> m_inputs;  // the last one is always free
  MultiplexerOutput m_output;
  InterleavingMode m_mode = INTERLEAVE_CAPTURE;  // guarded by the filter lock; fixed while active
  REFERENCE_TIME m_interleave = 10'000'000;
  REFERENCE_TIME m_preroll = 0;

  std::mutex m_lock;
  std::condition_variable m_changed;  // the inputs: queue room, failure, stop
  std::condition_variable m_work;     // the writer: a sample or an end queued, stop
  bool m_writerWaiting = false;       // wake it only when it waits: hand-overs are costly
  std::thread m_writer;               // joinable from leaving Stopped to Stop
  std::vector<Queue> m_queues;
  std::unique_ptr<media::Muxer> m_muxer;
  IFileWriterInputPtr m_direct;  // the file writer's input, when it is the peer; set with the muxer
  bool m_active = false;
  bool m_finished = false;
  HRESULT m_failure = S_OK;
};

MultiplexerInput::MultiplexerInput(const wchar_t* name, Multiplexer* mux) : CBaseInputPin(name, mux), m_mux(mux) {}

HRESULT MultiplexerInput::CheckMediaType(const CMediaType* type) {
  return m_mux->accepts(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT MultiplexerInput::CompleteConnect(IPin* connector) {
  HRESULT hr = CBaseInputPin::CompleteConnect(connector);
  if (SUCCEEDED(hr)) m_mux->inputConnected(this);
  return hr;
}

STDMETHODIMP MultiplexerInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_mux->receive(this, sample);
}

}  // namespace

HRESULT createMultiplexer(const MultiplexerKind& kind, IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* filter = new (std::nothrow) Multiplexer(kind);
  if (filter == nullptr) return E_OUTOFMEMORY;
  filter->AddRef();
  const HRESULT hr = filter->QueryInterface(iid, object);
  filter->Release();
  return hr;
}
