// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_FilterGraph: the filter graph manager. It owns the filters, connects pins (with a
// converter where they refuse each other), moves every filter through the states in
// downstream-first order, and keeps the event queue the application drains.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "../com/injected_fault.h"
#include "../com/unknown_base.h"
#include "../com/class_registry.h"
#include "../com/comptr.h"
#include "../win32/window.h"
#include "filters/converters.h"
#include "enumerators.h"
#include "graph_builder.h"
#include "media_control.h"
#include "media_event.h"
#include "media_seeking.h"
#include "system_clock.h"

namespace {

struct Converter {
  const CLSID* clsid;
  const wchar_t* name;
};
constexpr Converter kConverters[] = {{&CLSID_Colour, L"Colour Space Converter"}};

struct GraphEvent {
  long code;
  LONG_PTR param1;
  LONG_PTR param2;
};

struct Member {
  IBaseFilterPtr filter;
  std::wstring name;
};

template <class F>
void forEachPin(IBaseFilter* filter, F&& visit) {
  IEnumPinsPtr pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    IPinPtr held(pin, false);
    PIN_DIRECTION direction = PINDIR_INPUT;
    held->QueryDirection(&direction);
    visit(held.GetInterfacePtr(), direction);
  }
}

IBaseFilterPtr filterOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return IBaseFilterPtr(info.pFilter, false);
}

IPinPtr firstFreePin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  IPinPtr found;
  forEachPin(filter, [&](IPin* pin, PIN_DIRECTION direction) {
    if (found || direction != wanted) return;
    IPinPtr peer;
    if (pin->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) found = pin;
  });
  return found;
}

// The application thread builds the graph and changes its state under m_graphLock. Streaming
// threads only call Notify, which takes m_eventLock alone; it guards the queue, the renderers
// still to finish, the run flags and the notify window.
class FilterGraph final : public CUnknown,
                          public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaEventSink,
                          public IMediaFilter,
                          public IMediaSeeking {
 public:
  FilterGraph() : CUnknown(L"FilterGraph", nullptr) {}
  ~FilterGraph() override {
    Stop();
    std::lock_guard lock(m_graphLock);
    for (Member& member : m_filters) disconnectAll(member.filter);
    for (Member& member : m_filters) member.filter->JoinFilterGraph(nullptr, nullptr);
    m_filters.clear();
  }
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IGraphBuilder || iid == IID_IFilterGraph) return GetInterface(static_cast<IGraphBuilder*>(this), object);
    if (iid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), object);
    if (iid == IID_IMediaEventEx || iid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEventEx*>(this), object);
    if (iid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), object);
    if (iid == IID_IMediaFilter || iid == IID_IPersist) return GetInterface(static_cast<IMediaFilter*>(this), object);
    if (iid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // ---- IFilterGraph ----

  STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    PLATFORM_FAULT_POINT("IFilterGraph::AddFilter");
    if (filter == nullptr) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (find(filter) != m_filters.end()) return E_INVALIDARG;
    std::wstring chosen = name != nullptr && *name != L'\0' ? name : L"Filter";
    HRESULT result = S_OK;
    if (findName(chosen) != m_filters.end()) {
      const std::wstring base = chosen;
      for (int n = 1; findName(chosen) != m_filters.end(); ++n) {
        wchar_t suffix[16];
        std::swprintf(suffix, 16, L" %04d", n);
        chosen = base + suffix;
      }
      result = VFW_S_DUPLICATE_NAME;
    }
    HRESULT hr = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), chosen.c_str());
    if (FAILED(hr)) return hr;
    if (m_clock) filter->SetSyncSource(m_clock);
    m_filters.push_back({filter, chosen});
    return result;
  }

  STDMETHODIMP RemoveFilter(IBaseFilter* filter) override {
    if (filter == nullptr) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    auto it = find(filter);
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    IBaseFilterPtr held = it->filter;
    disconnectAll(held);
    held->JoinFilterGraph(nullptr, nullptr);
    m_filters.erase(it);
    return S_OK;
  }

  STDMETHODIMP EnumFilters(IEnumFilters** filters) override {
    std::lock_guard lock(m_graphLock);
    std::vector<IBaseFilter*> list;
    for (Member& member : m_filters) list.push_back(member.filter);
    return createFilterEnumerator(std::move(list), filters);
  }

  STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    if (name == nullptr || filter == nullptr) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    *filter = nullptr;
    auto it = findName(name);
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    *filter = it->filter;
    (*filter)->AddRef();
    return S_OK;
  }

  STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override {
    if (output == nullptr || input == nullptr) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    if (HRESULT hr = checkDirections(output, input); FAILED(hr)) return hr;
    return output->Connect(input, type);
  }

  STDMETHODIMP Disconnect(IPin* pin) override {
    if (pin == nullptr) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    return pin->Disconnect();
  }

  // The first filter that is a clock (the sound renderer, which plays at its device's pace),
  // otherwise the system clock.
  STDMETHODIMP SetDefaultSyncSource() override {
    std::lock_guard lock(m_graphLock);
    IReferenceClockPtr clock;
    for (Member& member : m_filters)
      if (!clock) clock = IReferenceClockPtr(member.filter);
    if (!clock) {
      HRESULT hr = createSystemClock(&clock);
      if (FAILED(hr)) return hr;
    }
    const HRESULT hr = SetSyncSource(clock);
    m_clockChosen = false;
    return hr;
  }

  // ---- IGraphBuilder ----

  STDMETHODIMP Connect(IPin* output, IPin* input) override {
    if (output == nullptr || input == nullptr) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    if (HRESULT hr = checkDirections(output, input); FAILED(hr)) return hr;
    HRESULT hr = output->Connect(input, nullptr);
    if (SUCCEEDED(hr)) return hr;
    // Refusals of a type may be mended by a converter; the state of the pins cannot.
    if (hr == VFW_E_ALREADY_CONNECTED || hr == VFW_E_NOT_STOPPED || hr == VFW_E_NOT_CONNECTED || hr == E_POINTER)
      return hr;
    for (const Converter& converter : kConverters)
      if (SUCCEEDED(connectThrough(converter, output, input))) return S_OK;
    return VFW_E_CANNOT_CONNECT;
  }

  // ---- IMediaControl and IMediaFilter ----

  STDMETHODIMP Run() override {
    PLATFORM_FAULT_POINT("IMediaControl::Run");
    return runAt(-1);
  }
  STDMETHODIMP Run(REFERENCE_TIME start) override { return runAt(start); }

  // From Running, stream time stands still until Run: the renderers hold what they have and
  // the run goes on later from where it was.
  STDMETHODIMP Pause() override {
    std::lock_guard lock(m_graphLock);
    if (m_state == State_Paused) return S_OK;
    const std::vector<IBaseFilter*> order = downstreamFirst();
    if (m_state == State_Running) {
      m_pausedAt = 0;
      if (m_clock) m_clock->GetTime(&m_pausedAt);
    }
    if (m_state == State_Stopped) {
      m_started = false;
      // The clock is chosen for each run from the filters then in the graph, unless the
      // application chose one.
      if (!m_clockChosen) SetDefaultSyncSource();
      std::set<IBaseFilter*> found = renderers();  // asks the filters: not under m_eventLock
      std::lock_guard events(m_eventLock);
      m_renderers = std::move(found);
      m_unfinished = m_renderers;
      m_streaming = true;
      m_aborted = false;
    }
    for (IBaseFilter* filter : order) {
      const HRESULT hr = filter->Pause();
      if (FAILED(hr)) {
        stopAll(stoppingOrder(), true);
        return hr;
      }
    }
    m_state = State_Paused;
    return S_OK;
  }

  STDMETHODIMP Stop() override {
    PLATFORM_FAULT_POINT("IMediaControl::Stop");
    std::lock_guard lock(m_graphLock);
    if (m_state == State_Stopped) return S_OK;
    stopAll(stoppingOrder());
    return S_OK;
  }

  STDMETHODIMP GetState(long, OAFilterState* state) override {
    if (state == nullptr) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    *state = m_state;
    return S_OK;
  }

  STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    *state = m_state;
    return S_OK;
  }

  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
  }

  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
    std::lock_guard lock(m_graphLock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    m_clock = clock;
    m_clockChosen = true;
    for (Member& member : m_filters) member.filter->SetSyncSource(clock);
    return S_OK;
  }

  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
    if (clock == nullptr) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    *clock = m_clock;
    if (*clock != nullptr) (*clock)->AddRef();
    return S_OK;
  }

  // ---- IMediaSeeking ----
  // Stream time is programme time: a run from a sought place starts its stream time there, so
  // samples keep their programme times and the position is the stream time.

  STDMETHODIMP GetCapabilities(DWORD* capabilities) override {
    if (capabilities == nullptr) return E_POINTER;
    LONGLONG duration = 0;
    *capabilities = SUCCEEDED(GetDuration(&duration))
                        ? AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                              AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration
                        : 0;
    return S_OK;
  }

  // The longest of the sources that seek; E_NOTIMPL where none does.
  STDMETHODIMP GetDuration(LONGLONG* duration) override {
    if (duration == nullptr) return E_POINTER;
    std::lock_guard lock(m_graphLock);
    bool any = false;
    *duration = 0;
    for (Member& member : m_filters) {
      IMediaSeekingPtr seeking(member.filter);
      LONGLONG length = 0;
      if (seeking && SUCCEEDED(seeking->GetDuration(&length))) {
        *duration = std::max(*duration, length);
        any = true;
      }
    }
    return any ? S_OK : E_NOTIMPL;
  }

  STDMETHODIMP GetStopPosition(LONGLONG* stop) override { return GetDuration(stop); }

  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override {
    if (current == nullptr) return E_POINTER;
    LONGLONG duration = 0;
    const HRESULT hr = GetDuration(&duration);
    if (FAILED(hr)) return hr;
    std::lock_guard lock(m_graphLock);
    *current = std::clamp<LONGLONG>(position(), 0, duration);
    return S_OK;
  }

  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current == nullptr || stop == nullptr) return E_POINTER;
    const HRESULT hr = GetCurrentPosition(current);
    return FAILED(hr) ? hr : GetStopPosition(stop);
  }

  // The graph stops, its sources move, and it returns to the state it was in; the renderers
  // drop what they held, and sound and pictures cue at the new place before running on.
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
    const DWORD how = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopHow = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((how != AM_SEEKING_NoPositioning && current == nullptr) ||
        (stopHow != AM_SEEKING_NoPositioning && stop == nullptr))
      return E_POINTER;
    if (how == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
    LONGLONG duration = 0;
    if (const HRESULT hr = GetDuration(&duration); FAILED(hr)) return hr;
    if (stopHow == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
    if ((stopHow == AM_SEEKING_AbsolutePositioning && *stop != duration) ||
        (stopHow == AM_SEEKING_RelativePositioning && *stop != 0))
      return E_NOTIMPL;
    std::lock_guard lock(m_graphLock);
    HRESULT hr = S_OK;
    if (how != AM_SEEKING_NoPositioning) {
      const LONGLONG target =
          std::clamp<LONGLONG>(how == AM_SEEKING_AbsolutePositioning ? *current : position() + *current, 0, duration);
      hr = seekTo(target);
      if ((currentFlags & AM_SEEKING_ReturnTime) != 0) *current = target;
    }
    if (stopHow != AM_SEEKING_NoPositioning && (stopFlags & AM_SEEKING_ReturnTime) != 0) *stop = duration;
    return hr;
  }

  // ---- IMediaEventEx ----

  STDMETHODIMP GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeoutMs) override {
    PLATFORM_FAULT_POINT("IMediaEventEx::GetEvent");
    if (code == nullptr || param1 == nullptr || param2 == nullptr) return E_POINTER;
    std::unique_lock lock(m_eventLock);
    const auto ready = [&] { return !m_events.empty(); };
    if (timeoutMs < 0)
      m_eventQueued.wait(lock, ready);
    else
      m_eventQueued.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    if (m_events.empty()) return E_ABORT;
    const GraphEvent event = m_events.front();
    m_events.pop_front();
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
  }

  STDMETHODIMP FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }  // no event owns memory

  STDMETHODIMP SetNotifyWindow(OAHWND window, long message, LONG_PTR instance) override {
    PLATFORM_FAULT_POINT("IMediaEventEx::SetNotifyWindow");
    std::lock_guard lock(m_eventLock);
    m_window = reinterpret_cast<HWND>(window);
    m_message = UINT(message);
    m_instance = instance;
    // Events that came before the window did are announced too, so none is stranded.
    if (m_window != nullptr)
      for (std::size_t i = 0; i < m_events.size(); ++i) PostMessageW(m_window, m_message, 0, m_instance);
    return S_OK;
  }

  // ---- IMediaEventSink ----

  STDMETHODIMP Notify(long code, LONG_PTR param1, LONG_PTR param2) override {
    std::lock_guard lock(m_eventLock);
    if (code == EC_COMPLETE && param2 != 0) {
      auto* renderer = reinterpret_cast<IBaseFilter*>(param2);
      if (m_renderers.count(renderer) != 0) {
        // Each renderer counts once; the application hears of the last one.
        if (m_unfinished.erase(renderer) == 1 && m_unfinished.empty() && m_streaming && !m_stopping)
          queue({EC_COMPLETE, S_OK, 0});
        return S_OK;
      }
    }
    if (code == EC_ERRORABORT) {
      // The first failure of a run is the one to report; the rest follow from it, and
      // failures while stopping are the stop itself.
      if (!m_streaming || m_stopping || m_aborted) return S_OK;
      m_aborted = true;
    }
    queue({code, param1, param2});
    return S_OK;
  }

 private:
  std::vector<Member>::iterator find(IBaseFilter* filter) {
    return std::find_if(m_filters.begin(), m_filters.end(), [&](const Member& m) { return m.filter == filter; });
  }
  std::vector<Member>::iterator findName(const std::wstring& name) {
    return std::find_if(m_filters.begin(), m_filters.end(), [&](const Member& m) { return m.name == name; });
  }

  static HRESULT checkDirections(IPin* output, IPin* input) {
    PIN_DIRECTION out = PINDIR_INPUT, in = PINDIR_OUTPUT;
    if (FAILED(output->QueryDirection(&out)) || FAILED(input->QueryDirection(&in))) return E_FAIL;
    return out == PINDIR_OUTPUT && in == PINDIR_INPUT ? S_OK : VFW_E_INVALID_DIRECTION;
  }

  static void disconnectAll(IBaseFilter* filter) {
    forEachPin(filter, [](IPin* pin, PIN_DIRECTION) {
      IPinPtr peer;
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) peer->Disconnect();
      pin->Disconnect();
    });
  }

  HRESULT connectThrough(const Converter& converter, IPin* output, IPin* input) {
    IBaseFilterPtr filter;
    if (FAILED(filter.CreateInstance(*converter.clsid))) return E_FAIL;
    if (FAILED(AddFilter(filter, converter.name))) return E_FAIL;
    IPinPtr in = firstFreePin(filter, PINDIR_INPUT);
    HRESULT hr = in ? output->Connect(in, nullptr) : E_FAIL;
    if (SUCCEEDED(hr)) {
      IPinPtr out = firstFreePin(filter, PINDIR_OUTPUT);
      hr = out ? out->Connect(input, nullptr) : E_FAIL;
    }
    if (FAILED(hr)) RemoveFilter(filter);
    return hr;
  }

  // Every filter before the filters upstream of it, so that stopping a filter never waits on
  // one still feeding it.
  // Downstream first, so no thread stays blocked delivering to a filter still running; sinks
  // that never block come last, so what feeds them can still write its end.
  std::vector<IBaseFilter*> stoppingOrder() {
    std::vector<IBaseFilter*> order = downstreamFirst();
    std::stable_partition(order.begin(), order.end(), [](IBaseFilter* filter) {
      IStopsAfterUpstreamPtr last(filter);
      return !last;
    });
    return order;
  }

  std::vector<IBaseFilter*> downstreamFirst() {
    std::vector<IBaseFilter*> order;
    std::set<IBaseFilter*> seen;
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
      if (!seen.insert(filter).second) return;
      forEachPin(filter, [&](IPin* pin, PIN_DIRECTION direction) {
        IPinPtr peer;
        if (direction != PINDIR_OUTPUT || FAILED(pin->ConnectedTo(&peer)) || !peer) return;
        if (IBaseFilterPtr next = filterOf(peer)) visit(next);
      });
      order.push_back(filter);
    };
    for (Member& member : m_filters) visit(member.filter);
    return order;
  }

  // The filters that end a stream: something flows in, nothing flows out.
  std::set<IBaseFilter*> renderers() {
    std::set<IBaseFilter*> found;
    for (Member& member : m_filters) {
      bool input = false, output = false;
      forEachPin(member.filter, [&](IPin* pin, PIN_DIRECTION direction) {
        IPinPtr peer;
        if (FAILED(pin->ConnectedTo(&peer)) || !peer) return;
        (direction == PINDIR_INPUT ? input : output) = true;
      });
      if (input && !output) found.insert(member.filter);
    }
    return found;
  }

  // Under m_graphLock: the stream time reached, or where the next run starts.
  REFERENCE_TIME position() {
    if (m_state == State_Stopped || !m_started) return m_position;
    if (m_state == State_Paused) return m_pausedAt - m_runStart;
    REFERENCE_TIME now = 0;
    if (m_clock) m_clock->GetTime(&now);
    return now - m_runStart;
  }

  // Under m_graphLock.
  HRESULT seekTo(REFERENCE_TIME target) {
    const FILTER_STATE was = m_state;
    if (was != State_Stopped) stopAll(stoppingOrder());
    for (Member& member : m_filters)
      if (IMediaSeekingPtr seeking = IMediaSeekingPtr(member.filter)) {
        LONGLONG at = target;
        const HRESULT hr = seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        if (FAILED(hr)) return hr;
      }
    m_position = target;
    if (was == State_Stopped) return S_OK;
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
    waitUntilCued();
    return was == State_Running ? runAt(-1) : S_OK;
  }

  HRESULT runAt(REFERENCE_TIME start) {
    std::lock_guard lock(m_graphLock);
    if (m_state == State_Running) return S_OK;
    if (m_state == State_Stopped) {
      const HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
      waitUntilCued();
    }
    if (start < 0) {
      REFERENCE_TIME now = 0;
      if (m_clock) m_clock->GetTime(&now);
      // Resuming: stream time goes on from where Pause held it.
      start = m_started ? m_runStart + (now - m_pausedAt) : now - m_position;
    }
    m_runStart = start;
    m_started = true;
    const std::vector<IBaseFilter*> order = downstreamFirst();
    for (IBaseFilter* filter : order) {
      const HRESULT hr = filter->Run(start);
      if (FAILED(hr)) {
        stopAll(stoppingOrder(), true);
        return hr;
      }
    }
    m_state = State_Running;
    return S_OK;
  }

  // Renderers cue on Pause: they say they are ready once they hold their first sample, so
  // that the run starts with something to show. A renderer that takes too long (a slow disk)
  // starts late instead of holding up the graph.
  // A streaming failure ends the wait at once: the application hears of it as it runs.
  void waitUntilCued() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (Member& member : m_filters) {
      FILTER_STATE state;
      while (member.filter->GetState(20, &state) == VFW_S_STATE_INTERMEDIATE) {
        std::lock_guard events(m_eventLock);
        if (m_aborted || std::chrono::steady_clock::now() >= deadline) return;
      }
    }
  }

  // `failed`: the run did not start; a run that a streaming failure ended is abandoned too.
  void stopAll(const std::vector<IBaseFilter*>& order, bool failed = false) {
    {
      std::lock_guard events(m_eventLock);
      m_stopping = true;
      failed = failed || m_aborted;
    }
    if (failed)
      for (IBaseFilter* filter : order)
        if (IAbandonsOutputPtr sink(filter); sink) sink->Abandon();
    for (IBaseFilter* filter : order) filter->Stop();
    m_state = State_Stopped;
    std::lock_guard events(m_eventLock);
    m_stopping = false;
    m_streaming = false;
  }

  void queue(const GraphEvent& event) {
    m_events.push_back(event);
    m_eventQueued.notify_all();
    if (m_window != nullptr) PostMessageW(m_window, m_message, 0, m_instance);
  }

  std::recursive_mutex m_graphLock;
  std::vector<Member> m_filters;  // in the order added
  FILTER_STATE m_state = State_Stopped;
  IReferenceClockPtr m_clock;
  bool m_clockChosen = false;       // by the application, through SetSyncSource
  bool m_started = false;           // this run has been running
  REFERENCE_TIME m_runStart = 0;    // clock time of stream time 0
  REFERENCE_TIME m_pausedAt = 0;    // clock time at which Pause held a running graph
  REFERENCE_TIME m_position = 0;    // stream time at which a run starts: the last sought place

  std::mutex m_eventLock;
  std::condition_variable m_eventQueued;
  std::deque<GraphEvent> m_events;
  std::set<IBaseFilter*> m_renderers;   // of this run
  std::set<IBaseFilter*> m_unfinished;  // renderers yet to reach the end
  bool m_streaming = false;             // from leaving Stopped until back there
  bool m_stopping = false;
  bool m_aborted = false;
  HWND m_window = nullptr;
  UINT m_message = 0;
  LONG_PTR m_instance = 0;
};

ClassRegistration registration(CLSID_FilterGraph, &createObject<FilterGraph>);

}  // namespace
