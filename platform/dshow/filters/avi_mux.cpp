// CLSID_AviDest: the AVI multiplexer. Any number of inputs (there is always one free), one
// output carrying the file's bytes, each sample timed with its offset in the file.
#include "../../com/injected_fault.h"
#include "avi_mux.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "../../com/class_registry.h"
#include "../../media/avi_muxer.h"
#include "../base_pin.h"
#include "file_writer.h"

namespace {

// Samples an input may hold while it waits for the others: enough to interleave, little
// enough that memory stays flat however long the programme.
constexpr std::size_t kQueueLimit = 8;
constexpr long kChunkSize = 256 * 1024;

class AviMux;

class AviMuxInput final : public CBaseInputPin {
 public:
  AviMuxInput(const wchar_t* name, AviMux* mux);
  HRESULT CheckMediaType(const CMediaType* type) override { return media::AviMuxer::accepts(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT CompleteConnect(IPin* connector) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;

 private:
  AviMux* m_mux;
};

class AviMuxOutput final : public CBaseOutputPin {
 public:
  explicit AviMuxOutput(CBaseFilter* filter) : CBaseOutputPin(L"AVI Out", filter) {}
  HRESULT CheckMediaType(const CMediaType* type) override {
    return type->majortype == MEDIATYPE_Stream && type->subtype == MEDIASUBTYPE_Avi ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *type = CMediaType(&MEDIATYPE_Stream);
    type->SetSubtype(&MEDIASUBTYPE_Avi);
    type->SetFormatType(&FORMAT_None);
    type->SetVariableSize();
    return S_OK;
  }
  HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max(request->cBuffers, 2L);
    request->cbBuffer = std::max(request->cbBuffer, kChunkSize);
    return S_OK;
  }
};

// Every input's streaming thread calls receive and EndOfStream: they only queue their samples
// under m_lock, and an input whose queue is full waits on m_changed. The filter's own writer
// thread takes them in time order and writes them through the output, so that writing the
// file overlaps with making the next samples. The application thread builds the muxer and
// starts the writer on leaving Stopped and, in Stop, wakes every waiter and joins the writer
// before the muxer goes. m_lock guards the queues and the run flags; the muxer and the output
// are the writer's alone while it runs. The pins list changes only while stopped, under the
// filter lock.
class AviMux final : public CBaseFilter, public IConfigInterleaving {
 public:
  AviMux() : CBaseFilter(L"AviMux", nullptr, CLSID_AviDest), m_output(this) { addInput(); }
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

  ~AviMux() override { end(); }

  void addInput() {
    wchar_t name[32];
    std::swprintf(name, 32, L"Input %02d", int(m_inputs.size()) + 1);
    m_inputs.push_back(std::make_unique<AviMuxInput>(name, this));
  }

  // The last input was just connected: offer a new free one.
  void inputConnected(AviMuxInput* input) {
    if (!m_inputs.empty() && m_inputs.back().get() == input) addInput();
  }

  HRESULT receive(AviMuxInput* input, IMediaSample* sample) {
    std::unique_lock lock(m_lock);
    Queue* queue = queueOf(input);
    if (queue == nullptr) return VFW_E_WRONG_STATE;
    // A full queue waits until it is half empty: one wake for several samples written.
    if (queue->samples.size() >= kQueueLimit)
      m_changed.wait(lock, [&] { return !m_active || FAILED(m_failure) || queue->samples.size() <= kQueueLimit / 2; });
    if (!m_active) return VFW_E_WRONG_STATE;
    if (FAILED(m_failure)) return m_failure;
    queue->samples.emplace_back(sample);
    if (m_writerWaiting) m_work.notify_one();
    return S_OK;
  }

  HRESULT EndOfStream(CBaseInputPin* pin) override {
    std::unique_lock lock(m_lock);
    Queue* queue = queueOf(static_cast<AviMuxInput*>(pin));
    if (queue == nullptr || !m_active) return VFW_E_WRONG_STATE;
    if (FAILED(m_failure)) return m_failure;
    queue->ended = true;
    if (m_writerWaiting) m_work.notify_one();
    return S_OK;
  }

 private:
  struct Queue {
    AviMuxInput* input;
    int stream;
    std::deque<IMediaSamplePtr> samples;
    REFERENCE_TIME last = 0;  // for samples that carry no time
    bool ended = false;
  };

  Queue* queueOf(AviMuxInput* input) {
    for (Queue& queue : m_queues)
      if (queue.input == input) return &queue;
    return nullptr;
  }

  // Application thread: wakes every waiter, joins the writer, and ends the file where the
  // writer had not; nothing is left of the run.
  void end() {
    std::unique_lock stream(m_lock);
    m_active = false;
    for (Queue& queue : m_queues) queue.samples.clear();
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
    auto muxer = std::make_unique<media::AviMuxer>();
    HRESULT hr = muxer->open(types,
                             [this](std::int64_t offset, const std::uint8_t* data, std::size_t size, IUnknown* keeper) {
                               return send(offset, data, size, keeper);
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
  }

  // Under m_lock: whether the writer has a file to go on with.
  bool running() const { return m_active && SUCCEEDED(m_failure) && !m_finished; }

  // Writer thread, under m_lock: writes what can be written; whether it wrote anything.
  bool drain(std::unique_lock<std::mutex>& lock) {
    bool wrote = false;
    while (running()) {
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
        if (!waiting) finish(lock);
        break;
      }
      if (waiting && m_mode == INTERLEAVE_FULL) break;
      IMediaSamplePtr sample = std::move(next->samples.front());
      next->samples.pop_front();
      if (next->samples.size() == kQueueLimit / 2) m_changed.notify_all();
      const int stream = next->stream;
      lock.unlock();
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      const HRESULT hr = m_muxer->write(stream, data, std::size_t(sample->GetActualDataLength()),
                                        sample->IsSyncPoint() == S_OK, keeperOf(sample));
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
    for (Queue& queue : m_queues) queue.samples.clear();
    m_changed.notify_all();
    if (hr != VFW_E_WRONG_STATE) NotifyStreamingError(hr);
  }

  std::vector<std::unique_ptr<AviMuxInput>> m_inputs;  // the last one is always free
  AviMuxOutput m_output;
  InterleavingMode m_mode = INTERLEAVE_CAPTURE;  // guarded by the filter lock; fixed while active
  REFERENCE_TIME m_interleave = 10'000'000;
  REFERENCE_TIME m_preroll = 0;

  std::mutex m_lock;
  std::condition_variable m_changed;  // the inputs: queue room, failure, stop
  std::condition_variable m_work;     // the writer: a sample or an end queued, stop
  bool m_writerWaiting = false;       // wake it only when it waits: hand-overs are costly
  std::thread m_writer;               // joinable from leaving Stopped to Stop
  std::vector<Queue> m_queues;
  std::unique_ptr<media::AviMuxer> m_muxer;
  IFileWriterInputPtr m_direct;  // the file writer's input, when it is the peer; set with the muxer
  bool m_active = false;
  bool m_finished = false;
  HRESULT m_failure = S_OK;
};

AviMuxInput::AviMuxInput(const wchar_t* name, AviMux* mux) : CBaseInputPin(name, mux), m_mux(mux) {}

HRESULT AviMuxInput::CompleteConnect(IPin* connector) {
  HRESULT hr = CBaseInputPin::CompleteConnect(connector);
  if (SUCCEEDED(hr)) m_mux->inputConnected(this);
  return hr;
}

STDMETHODIMP AviMuxInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_mux->receive(this, sample);
}

ClassRegistration registration(CLSID_AviDest, &createObject<AviMux>);

}  // namespace
