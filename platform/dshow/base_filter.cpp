// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base_filter.h"

#include "../win32/debug_output.h"

#include <cwchar>
#include <vector>

#include "base_pin.h"
#include "enumerators.h"
#include "graph_builder.h"

// Moves a filter between stopped, paused and running, and passes end of stream and flushes from
// its input pins on to its output pins. Run goes through Pause when the filter is stopped, and
// Pause activates the connected pins that Stop later deactivates. State changes, pin lookups and
// graph membership are handled under the recursive m_filterLock; StreamTime, NotifyEvent and the
// end-of-stream and flush calls do not take it here, so streaming threads can use them. Derived
// filters supply the pins through GetPinCount and GetPin, and JoinFilterGraph stores the sink that
// NotifyEvent needs.
CBaseFilter::CBaseFilter(const wchar_t* name, IUnknown* outer, REFCLSID clsid)
    : CUnknown(name, outer), m_clsid(clsid) {}

CBaseFilter::~CBaseFilter() = default;

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  // One pointer serves all three ids because IBaseFilter derives from IMediaFilter, which derives
  // from IPersist.
  if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
    return GetInterface(static_cast<IBaseFilter*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
  std::lock_guard lock(m_filterLock);
  if (m_state == State_Stopped) return S_OK;
  // Stopped first, so that samples still arriving are refused while the pins wind down.
  m_state = State_Stopped;
  HRESULT result = S_OK;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin == nullptr || !pin->IsConnected()) continue;
    // A failure does not end the loop, since the remaining pins must wind down too. The first
    // failure is the one returned: if pins 0 and 2 fail, the caller gets pin 0's code.
    const HRESULT hr = pin->Inactive();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

STDMETHODIMP CBaseFilter::Pause() {
  std::lock_guard lock(m_filterLock);
  // Pins are activated only when leaving Stopped. Coming from Running they are active already, and
  // just the state changes.
  if (m_state == State_Stopped) {
    // Paused before the pins start their threads: a thread that fails at once must find the
    // filter no longer stopped, or its failure would be taken for the noise of stopping.
    m_state = State_Paused;
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) {
        // Undoes a half-done start, with the state set back first as in Stop. If pin 2 fails, pins
        // 0 and 1 are made inactive; pin 2 itself is not, so its Active must clean up after its
        // own failure.
        m_state = State_Stopped;
        for (int j = 0; j < i; ++j)
          if (CBasePin* done = GetPin(j); done != nullptr && done->IsConnected()) done->Inactive();
        return hr;
      }
    }
  }
  m_state = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
  std::lock_guard lock(m_filterLock);
  if (m_state == State_Stopped) {
    // Pause locks m_filterLock again, which works only because the mutex is recursive.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  {
    // StreamTime reads the start without m_filterLock, so writing it needs this second lock.
    std::lock_guard time(m_timeLock);
    m_start = start;
  }
  m_state = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  IReferenceClockPtr clock;
  REFERENCE_TIME start = 0;
  {
    // Takes its own reference to the clock and lets go of the lock before calling it, so
    // SetSyncSource can swap the clock meanwhile without destroying the one in use.
    std::lock_guard guard(m_timeLock);
    clock = m_clock;
    start = m_start;
  }
  if (!clock) return VFW_E_NO_CLOCK;
  if (m_state != State_Running) return VFW_E_NOT_RUNNING;
  // Example: a clock at 50,000,000 and a start of 20,000,000 give 30,000,000 units of 100 ns, or 3
  // seconds. The result is negative while the start still lies ahead.
  REFERENCE_TIME now = 0;
  const HRESULT hr = clock->GetTime(&now);
  if (FAILED(hr)) return hr;
  *time = now - start;
  return S_OK;
}

// The timeout is unused: state changes finish inside their own calls, so there is no pending state
// to wait for.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = m_state.load();
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  // With both locks held for the change, a reader needs just one of them: GetSyncSource takes the
  // filter lock, StreamTime the time lock.
  std::lock_guard lock(m_filterLock);
  std::lock_guard time(m_timeLock);
  m_clock = clock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  std::lock_guard lock(m_filterLock);
  *clock = m_clock;
  // Having no clock is a valid answer: the caller then gets null with S_OK.
  if (*clock != nullptr) (*clock)->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins) {
  std::lock_guard lock(m_filterLock);
  std::vector<IPin*> list;
  for (int i = 0; i < GetPinCount(); ++i)
    if (CBasePin* pin = GetPin(i)) list.push_back(pin);
  return createPinEnumerator(std::move(list), pins);
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) return E_POINTER;
  std::lock_guard lock(m_filterLock);
  *pin = nullptr;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* candidate = GetPin(i);
    // If two pins share a name, the one with the lower index is found.
    if (candidate != nullptr && candidate->PinName() == id) {
      *pin = candidate;
      candidate->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  std::lock_guard lock(m_filterLock);
  // Longer names are cut to leave room for the terminating null.
  const std::size_t length = std::min<std::size_t>(m_name.size(), MAX_FILTER_NAME - 1);
  std::wmemcpy(info->achName, m_name.data(), length);
  info->achName[length] = L'\0';
  info->pGraph = m_graph;
  // This reference belongs to the caller, who must release pGraph.
  if (m_graph != nullptr) m_graph->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  std::lock_guard lock(m_filterLock);
  // Stays null when the filter leaves its graph (graph is null), after which NotifyEvent answers
  // E_UNEXPECTED. A failed query returns before any member changes.
  IMediaEventSink* sink = nullptr;
  if (graph != nullptr) {
    // A filter that cannot reach the graph's events could never report its end, and the run
    // would never end: it stays out.
    const HRESULT hr = graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink));
    if (FAILED(hr)) return hr;
    sink->Release();  // the graph outlives its membership
  }
  m_graph = graph;
  m_name = name != nullptr ? name : L"";
  m_sink = sink;
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  // Loaded once, so the test and the call see the same pointer even if JoinFilterGraph changes it
  // in between.
  IMediaEventSink* sink = m_sink.load();
  if (sink == nullptr) return E_UNEXPECTED;
  return sink->Notify(code, param1, param2);
}

void CBaseFilter::NotifyStreamingError(HRESULT hr) {
  // Stop sets the state before it winds the pins down, so failures caused by stopping end here
  // unreported.
  if (FAILED(hr) && !IsStopped()) {
    // The event carries only the code; the debugger output says where and why.
    wchar_t text[160] = L"";
    AMGetErrorTextW(hr, text, 160);
    wchar_t line[512];
    std::swprintf(line, 512, L"%ls: streaming stopped: %ls (0x%08x)\n", FilterName().c_str(), text, unsigned(hr));
    OutputDebugStringW(line);
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
}

HRESULT CBaseFilter::EndOfStream(CBaseInputPin*) {
  bool downstream = false;
  HRESULT result = S_OK;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin == nullptr || pin->Direction() != PINDIR_OUTPUT || !pin->IsConnected()) continue;
    downstream = true;
    // The cast relies on a rule for derived filters: a pin whose direction is output must be a
    // CBaseOutputPin, and an input pin a CBaseInputPin.
    const HRESULT hr = static_cast<CBaseOutputPin*>(pin)->DeliverEndOfStream();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  if (downstream) return result;
  // Reached only without a connected output. With two connected inputs, the first to end finds the
  // other still streaming and returns; the second reports completion. This needs
  // CBaseInputPin::EndOfStream to set its flag before it calls here.
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin != nullptr && pin->Direction() == PINDIR_INPUT && pin->IsConnected() &&
        !static_cast<CBaseInputPin*>(pin)->AtEndOfStream())
      return S_OK;
  }
  NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return S_OK;
}

// Results of the single deliveries are dropped, so one failing branch does not keep the flush from
// the others.
HRESULT CBaseFilter::BeginFlush(CBaseInputPin*) {
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin != nullptr && pin->Direction() == PINDIR_OUTPUT && pin->IsConnected())
      static_cast<CBaseOutputPin*>(pin)->DeliverBeginFlush();
  }
  return S_OK;
}

HRESULT CBaseFilter::EndFlush(CBaseInputPin*) {
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin != nullptr && pin->Direction() == PINDIR_OUTPUT && pin->IsConnected())
      static_cast<CBaseOutputPin*>(pin)->DeliverEndFlush();
  }
  return S_OK;
}
