// SPDX-License-Identifier: LGPL-2.1-or-later
// CBaseFilter: what every filter shares: state, clock, graph membership, pins and events.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "../com/unknown_base.h"
#include "../com/comptr.h"
#include "filter.h"
#include "media_event.h"

class CBasePin;
class CBaseInputPin;

// State changes come from the application thread under m_filterLock, which also guards the
// clock, the start time and the graph membership. Streaming threads read the state (atomic)
// and never take m_filterLock, so a state change can wait for them without a deadlock.
class PLATFORM_API CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(const wchar_t* name, IUnknown* outer, REFCLSID clsid);
  ~CBaseFilter() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

  STDMETHODIMP GetClassID(CLSID* clsid) override;
  // Pins become active on leaving Stopped and inactive on entering it; derived filters that
  // block streaming threads wake them in Stop before calling this one.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  STDMETHODIMP EnumPins(IEnumPins** pins) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int index) = 0;

  // Queues an event in the graph; E_UNEXPECTED outside a graph. Any thread.
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
  // Streaming thread: reports a failure as EC_ERRORABORT unless the filter is stopping.
  void NotifyStreamingError(HRESULT hr);

  // End of stream reached `pin` (streaming thread): it goes on through every connected output
  // pin; a filter without one reports EC_COMPLETE once all its connected inputs had it.
  virtual HRESULT EndOfStream(CBaseInputPin* pin);
  virtual HRESULT BeginFlush(CBaseInputPin* pin);
  virtual HRESULT EndFlush(CBaseInputPin* pin);

  // Stream time now: the clock's time less the start of the run. Any thread (streaming
  // threads too: it takes only m_timeLock). VFW_E_NO_CLOCK without a clock, VFW_E_NOT_RUNNING
  // unless running.
  HRESULT StreamTime(REFERENCE_TIME* time);

  FILTER_STATE state() const { return m_state.load(); }
  bool IsStopped() const { return state() == State_Stopped; }
  std::recursive_mutex& FilterLock() { return m_filterLock; }
  const std::wstring& FilterName() const { return m_name; }

 protected:
  mutable std::recursive_mutex m_filterLock;
  std::atomic<FILTER_STATE> m_state{State_Stopped};
  REFERENCE_TIME m_start = 0;     // guarded by m_filterLock and m_timeLock
  IReferenceClockPtr m_clock;     // guarded by m_filterLock and m_timeLock: changed under both
  std::mutex m_timeLock;          // never held while waiting

 private:
  CLSID m_clsid;
  IFilterGraph* m_graph = nullptr;               // not referenced: the graph owns the filter
  std::atomic<IMediaEventSink*> m_sink{nullptr};  // the graph's, likewise
  std::wstring m_name;                           // guarded by m_filterLock
};
