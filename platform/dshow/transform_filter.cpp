// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transform_filter.h"

CTransformInputPin::CTransformInputPin(const wchar_t* name, CTransformFilter* filter)
    : CBaseInputPin(name, filter), m_transform(filter) {}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
  HRESULT hr = m_transform->CheckInputType(type);
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  CTransformOutputPin& output = m_transform->Output();
  if (!output.IsConnected()) return S_OK;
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
    // Another type upstream gives: CompleteConnect connects the input again with it.
    return m_transform->CheckInputType(type) == S_OK && input.GetConnected()->QueryAccept(type) == S_OK
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  return m_transform->CheckTransform(&input.CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
  CTransformInputPin& input = m_transform->Input();
  if (!input.IsConnected()) return VFW_S_NO_MORE_ITEMS;
  if (m_transform->IsInPlace()) {
    if (position == 0) {
      *type = input.CurrentMediaType();
      return S_OK;
    }
    // Then upstream's other types, in its order.
    IEnumMediaTypesPtr types;
    if (FAILED(input.GetConnected()->EnumMediaTypes(&types)) || !types) return VFW_S_NO_MORE_ITEMS;
    AM_MEDIA_TYPE* next = nullptr;
    for (int found = 0; types->Next(1, &next, nullptr) == S_OK;) {
      CMediaType offered(*next);
      DeleteMediaType(next);
      if (offered == input.CurrentMediaType() || ++found < position) continue;
      *type = offered;
      return S_OK;
    }
    return VFW_S_NO_MORE_ITEMS;
  }
  return m_transform->GetOutputType(position, type);
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receiver) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(receiver);
  CTransformInputPin& input = m_transform->Input();
  if (FAILED(hr) || !m_transform->IsInPlace() || m_mt == input.CurrentMediaType()) return hr;
  // Stopped, with the filter lock held: upstream connects to the input again in the new type,
  // or as before if it will not.
  const IPinPtr upstream = input.GetConnected();
  const CMediaType before = input.CurrentMediaType();
  upstream->Disconnect();
  input.Disconnect();
  hr = upstream->Connect(&input, &m_mt);
  if (FAILED(hr)) upstream->Connect(&input, &before);  // and the next of our types is tried
  return hr;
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
  const HRESULT hr = CBaseFilter::Stop();
  std::lock_guard stream(m_streamLock);  // the sample in hand is done with
  StopStreaming();
  return hr;
}

HRESULT CTransformFilter::receive(IMediaSample* sample) {
  std::lock_guard stream(m_streamLock);
  if (IsStopped()) return VFW_E_WRONG_STATE;
  const HRESULT hr = Transform(sample);
  if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED) NotifyStreamingError(hr);
  return hr;
}

HRESULT CTransformFilter::EndOfStream(CBaseInputPin* pin) {
  std::lock_guard stream(m_streamLock);
  if (IsStopped()) return VFW_E_WRONG_STATE;
  const HRESULT hr = EndOfStreaming();
  if (FAILED(hr)) {
    NotifyStreamingError(hr);
    return hr;
  }
  return CBaseFilter::EndOfStream(pin);
}
