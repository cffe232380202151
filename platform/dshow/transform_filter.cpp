// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transform_filter.h"

#include <algorithm>

// Takes samples from one input pin through Transform, with media types agreed by both pins
// together. In place, input and output must share one type; otherwise the filter's own checks pair
// them. The input connects first, because the output's types follow from it, and an in-place
// output may make upstream reconnect in another type. Samples and the end of the stream run under
// m_streamLock, which Stop takes after the base class has stopped, so StopStreaming never overlaps
// a Transform call made through receive.
CTransformInputPin::CTransformInputPin(const wchar_t* name, CTransformFilter* filter)
    : CBaseInputPin(name, filter), m_transform(filter) {}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
  HRESULT hr = m_transform->CheckInputType(type);
  // S_FALSE and other success codes count as a refusal, so a caller that tests only for failure is
  // not misled.
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  CTransformOutputPin& output = m_transform->Output();
  if (!output.IsConnected()) return S_OK;
  // The same type goes on downstream, so the connected receiver has to accept it too.
  if (m_transform->IsInPlace()) return output.GetConnected()->QueryAccept(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  return m_transform->CheckTransform(type, &output.CurrentMediaType());
}

HRESULT CTransformInputPin::GetMediaType(int position, CMediaType* type) {
  // An in-place filter whose output is connected asks for what downstream takes.
  CTransformOutputPin& output = m_transform->Output();
  if (m_transform->IsInPlace() && output.IsConnected() && position == 0) {
    *type = output.CurrentMediaType();
    return S_OK;
  }
  return m_transform->IsInPlace() ? VFW_S_NO_MORE_ITEMS : m_transform->GetInputType(position, type);
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // S_FALSE also goes back to the sender here, without the sample reaching Transform.
  if (hr != S_OK) return hr;
  return m_transform->receive(sample);
}

CTransformOutputPin::CTransformOutputPin(const wchar_t* name, CTransformFilter* filter)
    : CBaseOutputPin(name, filter), m_transform(filter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  if (!m_transform->Input().IsConnected()) return VFW_E_NOT_CONNECTED;  // its type decides ours
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
  CTransformInputPin& input = m_transform->Input();
  if (!input.IsConnected()) return VFW_E_NOT_CONNECTED;
  if (m_transform->IsInPlace()) {
    if (*type == input.CurrentMediaType()) return S_OK;
    // Another type upstream gives: Connect then connects the input again with it.
    const bool offered = std::find(m_upstreamTypes.begin(), m_upstreamTypes.end(), *type) != m_upstreamTypes.end();
    return offered && m_transform->CheckInputType(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  return m_transform->CheckTransform(&input.CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
  CTransformInputPin& input = m_transform->Input();
  if (!input.IsConnected()) return VFW_S_NO_MORE_ITEMS;
  // With two other upstream types, positions 0, 1 and 2 are answered and 3 ends the list.
  if (m_transform->IsInPlace()) {
    // The input's type, then upstream's others, in its order.
    if (position < 0 || position > int(m_upstreamTypes.size())) return VFW_S_NO_MORE_ITEMS;
    *type = position == 0 ? input.CurrentMediaType() : m_upstreamTypes[std::size_t(position - 1)];
    return S_OK;
  }
  return m_transform->GetOutputType(position, type);
}

STDMETHODIMP CTransformOutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  CTransformInputPin& input = m_transform->Input();
  // Holds its own reference, since upstream is still needed after the input has disconnected from
  // it. Without an upstream pin or in-place mode, the ordinary connection is enough.
  const IPinPtr upstream = m_transform->IsInPlace() ? IPinPtr(input.GetConnected()) : IPinPtr();
  if (!upstream) return CBaseOutputPin::Connect(receiver, type);
  std::vector<CMediaType> others;
  IEnumMediaTypesPtr types;
  if (SUCCEEDED(upstream->EnumMediaTypes(&types)) && types) {
    AM_MEDIA_TYPE* next = nullptr;
    while (types->Next(1, &next, nullptr) == S_OK) {
      CMediaType offered(*next);
      DeleteMediaType(next);
      // The input's current type is left out because GetMediaType already offers it at position 0.
      if (!(offered == input.CurrentMediaType())) others.push_back(std::move(offered));
    }
  }
  CMediaType before;
  {
    std::lock_guard lock(m_filter->FilterLock());
    // Filled before the base Connect negotiates, since CheckMediaType and GetMediaType read this
    // list.
    m_upstreamTypes = std::move(others);
    before = input.CurrentMediaType();
  }
  HRESULT hr = CBaseOutputPin::Connect(receiver, type);
  if (FAILED(hr) || CurrentMediaType() == before) return hr;
  // Stopped: upstream connects to the input again in the type taken, or as before if it will
  // not, and then so does the output.
  upstream->Disconnect();
  input.Disconnect();
  // The output is still connected here, so the input's CheckMediaType also asks the receiver about
  // the new type.
  if (SUCCEEDED(upstream->Connect(&input, &CurrentMediaType()))) return S_OK;
  upstream->Connect(&input, &before);
  // Each end of a connection is disconnected separately, so both are released before connecting
  // again.
  receiver->Disconnect();
  Disconnect();
  return CBaseOutputPin::Connect(receiver, &before);
}

HRESULT CTransformOutputPin::DecideBufferSize(ALLOCATOR_PROPERTIES* request) {
  return m_transform->DecideBufferSize(request);
}

CTransformFilter::CTransformFilter(const wchar_t* name, IUnknown* outer, REFCLSID clsid, bool inPlace)
    : CBaseFilter(name, outer, clsid), m_input(L"Input", this), m_output(L"Output", this), m_inPlace(inPlace) {}

CBasePin* CTransformFilter::GetPin(int index) {
  if (index == 0) return &m_input;
  if (index == 1) return &m_output;
  return nullptr;
}

HRESULT CTransformFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransformFilter::GetOutputType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT CTransformFilter::DecideBufferSize(ALLOCATOR_PROPERTIES* request) {
  // In place: samples pass through, the pool is never drawn on.
  request->cBuffers = 1;
  request->cbBuffer = 1;
  return S_OK;
}

STDMETHODIMP CTransformFilter::Pause() {
  std::lock_guard lock(m_filterLock);
  if (m_state == State_Stopped) {
    // Only leaving the stopped state starts streaming; pausing a running filter does not repeat
    // it. If the base Pause then fails, StopStreaming undoes the start.
    HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
    hr = CBaseFilter::Pause();
    if (FAILED(hr)) StopStreaming();
    return hr;
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CTransformFilter::Stop() {
  std::lock_guard lock(m_filterLock);
  if (m_state == State_Stopped) return S_OK;
  // The base class stops before m_streamLock is taken, so that a sample still in Transform can
  // finish or fail rather than hold this thread up. StopStreaming follows even if this call
  // failed, and its result is still returned.
  const HRESULT hr = CBaseFilter::Stop();
  std::lock_guard stream(m_streamLock);  // the sample in hand is done with
  StopStreaming();
  return hr;
}

HRESULT CTransformFilter::receive(IMediaSample* sample) {
  std::lock_guard stream(m_streamLock);
  // Checked under the lock: Stop may have finished while this thread waited, and Transform must
  // not run after StopStreaming.
  if (IsStopped()) return VFW_E_WRONG_STATE;
  const HRESULT hr = Transform(sample);
  // These two codes arise when the graph is stopping, so they go back to the sender without being
  // reported as streaming errors.
  if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED) NotifyStreamingError(hr);
  return hr;
}

HRESULT CTransformFilter::EndOfStream(CBaseInputPin* pin) {
  std::lock_guard stream(m_streamLock);
  if (IsStopped()) return VFW_E_WRONG_STATE;
  // Runs before the base class handles the end of the stream; on failure the error is reported and
  // the base class is not called.
  const HRESULT hr = EndOfStreaming();
  if (FAILED(hr)) {
    NotifyStreamingError(hr);
    return hr;
  }
  return CBaseFilter::EndOfStream(pin);
}
