// SPDX-License-Identifier: LGPL-2.1-or-later
#include "../com/injected_fault.h"
#include "base_pin.h"

#include <cstring>

#include <cwchar>
#include <mutex>
#include <vector>

#include "../com/task_memory.h"
#include "enumerators.h"

namespace {

// GUID_NULL in any of the three fields acts as a wildcard, which makes the type partial. Connect
// tries a complete type as it stands, but uses a partial one only to filter candidates.
bool isComplete(const AM_MEDIA_TYPE& type) {
  return !(type.majortype == GUID_NULL) && !(type.subtype == GUID_NULL) && !(type.formattype == GUID_NULL);
}

// Starts as input, so a pin whose QueryDirection fails without writing a value counts as an input
// pin.
PIN_DIRECTION directionOf(IPin* pin) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  pin->QueryDirection(&direction);
  return direction;
}

}  // namespace

// ---- CBasePin ----

CBasePin::CBasePin(const wchar_t* name, CBaseFilter* filter, PIN_DIRECTION direction)
    : CUnknown(L"Pin", nullptr), m_filter(filter), m_name(name), m_direction(direction) {}

CBasePin::~CBasePin() = default;

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Pins have no count of their own: a reference to a pin keeps its whole filter alive, and
// releasing it never deletes the pin alone. The filter must therefore own its pins and outlive
// their use.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_filter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_filter->Release(); }

// Runs on the output side. A complete type is the only one tried; a partial type restricts the
// candidates, and null allows all of them. Each attempt goes through TryConnection, which calls
// the receiver's ReceiveConnection.
STDMETHODIMP CBasePin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (receiver == nullptr) return E_POINTER;
  std::lock_guard lock(m_filter->FilterLock());
  if (m_direction != PINDIR_OUTPUT) return E_UNEXPECTED;
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!m_filter->IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(receiver);
  if (FAILED(hr)) {
    // CheckConnect may already have kept something, as CBaseOutputPin keeps m_input, so a refusal
    // has to clear it.
    BreakConnect();
    return hr;
  }
  if (type != nullptr && isComplete(*type)) {
    hr = TryConnection(receiver, CMediaType(*type));
    if (FAILED(hr)) BreakConnect();
    return hr;
  }
  const CMediaType partial = type != nullptr ? CMediaType(*type) : CMediaType();
  std::vector<CMediaType> candidates;
  IEnumMediaTypesPtr theirs;
  std::vector<CMediaType> mine;
  CMediaType offered;
  // The test must be for S_OK and not SUCCEEDED: VFW_S_NO_MORE_ITEMS is a success code, and the
  // loop would never end.
  for (int i = 0; GetMediaType(i, &offered) == S_OK; ++i) mine.push_back(offered);
  // The receiver's preferences first; a partial one prefers those of mine that it matches.
  if (SUCCEEDED(receiver->EnumMediaTypes(&theirs)) && theirs) {
    AM_MEDIA_TYPE* next = nullptr;
    while (theirs->Next(1, &next, nullptr) == S_OK) {
      const CMediaType preferred(*next);
      // The enumerator's structure is freed as soon as it is copied, before the continue below
      // could skip that.
      DeleteMediaType(next);
      if (isComplete(preferred)) {
        candidates.push_back(preferred);
        continue;
      }
      // In this loop type means one of this pin's own types and hides the parameter. All matches
      // are added, in this pin's order.
      for (const CMediaType& type : mine)
        if (type.MatchesPartial(&preferred)) candidates.push_back(type);
    }
  }
  // This pin's own types follow as a fallback. A type may then be listed twice, which costs at
  // most a second attempt.
  candidates.insert(candidates.end(), mine.begin(), mine.end());
  for (const CMediaType& candidate : candidates) {
    if (type != nullptr && !candidate.MatchesPartial(&partial)) continue;
    // The first success wins. Between attempts BreakConnect is not called, so that what
    // CheckConnect stored, such as m_input, is still there for the next candidate. The separate
    // errors are lost; the caller sees VFW_E_NO_ACCEPTABLE_TYPES.
    if (SUCCEEDED(TryConnection(receiver, candidate))) return S_OK;
  }
  BreakConnect();
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CBasePin::TryConnection(IPin* receiver, const CMediaType& type) {
  HRESULT hr = CheckMediaType(&type);
  // S_FALSE is a refusal too, but it would pass a SUCCEEDED test, so it is turned into a real
  // error code.
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  // Set ahead of the handshake, so m_connected already names the peer while ReceiveConnection and
  // CompleteConnect run; the failure path below resets it.
  m_connected = receiver;
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) hr = receiver->ReceiveConnection(this, &type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receiver);
    if (SUCCEEDED(hr)) return S_OK;
    // The receiver has accepted by now. Left connected, it would answer the next candidate with
    // VFW_E_ALREADY_CONNECTED.
    receiver->Disconnect();
  }
  m_connected = nullptr;
  m_mt = CMediaType();
  return hr;
}

// The receiving half of TryConnection, with the same checks made from this side. The connecting
// filter's lock is still held while this one is taken.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (connector == nullptr || type == nullptr) return E_POINTER;
  std::lock_guard lock(m_filter->FilterLock());
  // Returns ahead of the BreakConnect at the end, so a second offer cannot tear down the existing
  // connection.
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!m_filter->IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (SUCCEEDED(hr)) {
    const CMediaType offered(*type);
    hr = CheckMediaType(&offered);
    if (hr != S_OK) hr = FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    if (SUCCEEDED(hr)) {
      m_connected = connector;
      hr = SetMediaType(&offered);
      if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
      if (SUCCEEDED(hr)) return S_OK;
      m_connected = nullptr;
      m_mt = CMediaType();
    }
  }
  // Runs after every failure from CheckConnect onwards, so overrides of BreakConnect must cope
  // with a connection that was never completed.
  BreakConnect();
  return hr;
}

// Clears this end only; the peer needs its own Disconnect call. An unconnected pin gives S_FALSE,
// which is no error.
STDMETHODIMP CBasePin::Disconnect() {
  std::lock_guard lock(m_filter->FilterLock());
  if (!m_filter->IsStopped()) return VFW_E_NOT_STOPPED;
  if (!IsConnected()) return S_FALSE;
  HRESULT hr = BreakConnect();
  // If BreakConnect fails, the peer and the type are kept and the pin stays connected.
  if (FAILED(hr)) return hr;
  m_connected = nullptr;
  m_mt = CMediaType();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  std::lock_guard lock(m_filter->FilterLock());
  *pin = m_connected;
  if (*pin == nullptr) return VFW_E_NOT_CONNECTED;
  (*pin)->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(m_filter->FilterLock());
  // The structure is zeroed even on this error, so the caller holds no stray format pointer.
  if (!IsConnected()) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = m_filter;
  // The caller takes over this reference and must release pFilter.
  m_filter->AddRef();
  info->dir = m_direction;
  const std::size_t length = std::min<std::size_t>(m_name.size(), MAX_PIN_NAME - 1);
  std::wmemcpy(info->achName, m_name.data(), length);
  info->achName[length] = L'\0';
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = m_direction;
  return S_OK;
}

// The id is the full pin name, while QueryPinInfo may return it shortened; the id is thus the one
// to keep for a later FindPin.
STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
  return copyToTaskMemory(m_name, id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  const CMediaType offered(*type);
  // Errors from CheckMediaType also become S_FALSE: the question is only whether the type would be
  // taken.
  return CheckMediaType(&offered) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  PLATFORM_FAULT_POINT("IPin::EnumMediaTypes");
  std::lock_guard lock(m_filter->FilterLock());
  std::vector<CMediaType> list;
  CMediaType type;
  // The enumerator gets a list made now; types that change later do not show up in it.
  for (int i = 0; GetMediaType(i, &type) == S_OK; ++i) list.push_back(type);
  return createMediaTypeEnumerator(std::move(list), types);
}

// Offers nothing by default. Such a pin can still connect with a complete type from the caller or
// from the receiver.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
  m_mt = *type;
  return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
  return directionOf(pin) == m_direction ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// ---- CBaseOutputPin ----

CBaseOutputPin::CBaseOutputPin(const wchar_t* name, CBaseFilter* filter) : CBasePin(name, filter, PINDIR_OUTPUT) {}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  IMemInputPinPtr input(pin);
  if (!input) return E_NOINTERFACE;
  // Kept for CompleteConnect, which negotiates buffers through it, and for Deliver. BreakConnect
  // drops it.
  m_input = input;
  return S_OK;
}

// This side always creates the allocator. The receiver's wishes are asked first, DecideBufferSize
// then settles them, and the receiver is told of the allocator once its properties are set. Any
// failure makes TryConnection disconnect the receiver.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  IMemAllocatorPtr allocator;
  HRESULT hr = CreateMemoryAllocator(&allocator);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES request{};
  // The result may be ignored because request starts zeroed: a receiver without wishes leaves
  // zeros for DecideBufferSize to fill.
  m_input->GetAllocatorRequirements(&request);
  hr = DecideBufferSize(&request);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES actual{};
  hr = allocator->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  hr = m_input->NotifyAllocator(allocator, FALSE);
  if (FAILED(hr)) return hr;
  m_allocator = allocator;
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  // Decommitted before the reference goes, which wakes a thread still waiting in GetBuffer.
  if (m_allocator) m_allocator->Decommit();
  m_allocator = nullptr;
  m_input = nullptr;
  return S_OK;
}

// Without an allocator the pin cannot stream, and this error makes CBaseFilter::Pause undo its
// start. Inactive has nothing to undo in that case and succeeds.
HRESULT CBaseOutputPin::Active() { return m_allocator ? m_allocator->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT CBaseOutputPin::Inactive() { return m_allocator ? m_allocator->Decommit() : S_OK; }

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  if (!m_allocator) return VFW_E_NO_ALLOCATOR;
  // May block until a buffer is free; the Decommit in Inactive ends such a wait when the filter
  // stops.
  return m_allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!m_input) return VFW_E_NOT_CONNECTED;
  return m_input->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverCopy(const void* data, std::size_t size, bool syncPoint, REFERENCE_TIME* start,
                                    REFERENCE_TIME* stop) {
  IMediaSamplePtr sample;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  if (long(size) > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  std::memcpy(buffer, data, size);
  // The sample's capacity is usually larger than its content: with 1000 bytes in a buffer of 4096,
  // the receiver must be told 1000.
  sample->SetActualDataLength(long(size));
  sample->SetSyncPoint(syncPoint);
  // With a null start the sample gets no times here, and stop is ignored.
  if (start != nullptr) sample->SetTime(start, stop);
  return Deliver(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  // Read once into a local, so the test and the call use the same peer.
  IPin* peer = m_connected;
  return peer != nullptr ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  IPin* peer = m_connected;
  return peer != nullptr ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  IPin* peer = m_connected;
  return peer != nullptr ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

// ---- CBaseInputPin ----

CBaseInputPin::CBaseInputPin(const wchar_t* name, CBaseFilter* filter) : CBasePin(name, filter, PINDIR_INPUT) {}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  return CreateMemoryAllocator(allocator);
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
  if (allocator == nullptr) return E_POINTER;
  std::lock_guard lock(m_filter->FilterLock());
  m_allocator = allocator;
  return S_OK;
}

// The order decides the answer when several conditions hold: stopped comes before flushing,
// flushing before end of stream. Flushing gives S_FALSE, a success code, so callers must compare
// with S_OK to know whether a sample may be processed.
HRESULT CBaseInputPin::CheckStreaming() const {
  if (m_filter->IsStopped()) return VFW_E_WRONG_STATE;
  if (m_flushing) return S_FALSE;
  if (m_atEndOfStream) return VFW_E_SAMPLE_REJECTED_EOS;
  return S_OK;
}

// Only decides whether the sample may come in; consuming it is left to derived pins.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  return CheckStreaming();
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  if (samples == nullptr || processed == nullptr) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  // Counts just the samples that returned S_OK: if the third of five is refused, processed is 2
  // and the third's code is returned. A count of zero gives S_OK.
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::EndOfStream() {
  if (m_filter->IsStopped()) return VFW_E_WRONG_STATE;
  if (m_flushing) return S_FALSE;
  // The exchange lets one call through per stream; repeats succeed without being forwarded. The
  // flag is set before the filter is told, because CBaseFilter::EndOfStream looks at it to see
  // whether all inputs have ended.
  if (m_atEndOfStream.exchange(true)) return S_OK;
  return m_filter->EndOfStream(this);
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  // Set before the flush travels downstream, so new samples are refused from the first moment.
  m_flushing = true;
  return m_filter->BeginFlush(this);
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  // The reverse of BeginFlush: the filters downstream finish first, and only then does this pin
  // accept samples again. End of stream is cleared too, as new data may follow a flush.
  const HRESULT hr = m_filter->EndFlush(this);
  m_atEndOfStream = false;
  m_flushing = false;
  return hr;
}

HRESULT CBaseInputPin::BreakConnect() {
  m_allocator = nullptr;
  return S_OK;
}

// Runs each time the filter leaves Stopped. Without the reset, an end of stream from the previous
// run would have every new sample rejected with VFW_E_SAMPLE_REJECTED_EOS.
HRESULT CBaseInputPin::Active() {
  m_atEndOfStream = false;
  m_flushing = false;
  return S_OK;
}
