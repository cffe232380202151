// SPDX-License-Identifier: LGPL-2.1-or-later
#include "source_stream.h"

#include <mutex>

CSource::CSource(const wchar_t* name, IUnknown* outer, REFCLSID clsid) : CBaseFilter(name, outer, clsid) {}

CSource::~CSource() = default;

CBasePin* CSource::GetPin(int index) {
  return index >= 0 && index < int(m_pins.size()) ? m_pins[index].get() : nullptr;
}

CSourceStream* CSource::AddPin(std::unique_ptr<CSourceStream> pin) {
  std::lock_guard lock(FilterLock());
  m_pins.push_back(std::move(pin));
  return m_pins.back().get();
}

CSourceStream::CSourceStream(const wchar_t* name, CSource* filter) : CBaseOutputPin(name, filter) {}

CSourceStream::~CSourceStream() {
  m_stop = true;
  if (m_allocator) m_allocator->Decommit();
  if (m_thread.joinable()) m_thread.join();
}

HRESULT CSourceStream::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (m_thread.joinable()) return S_OK;
  m_stop = false;
  try {
    m_thread = std::thread([this] { streamingLoop(); });
  } catch (const std::system_error&) {
    CBaseOutputPin::Inactive();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSourceStream::Inactive() {
  m_stop = true;
  const HRESULT hr = CBaseOutputPin::Inactive();  // wakes a wait for a free buffer
  if (m_thread.joinable()) m_thread.join();
  return hr;
}

void CSourceStream::streamingLoop() {
  HRESULT hr = OnThreadStartPlay();
  if (FAILED(hr)) {
    m_filter->NotifyStreamingError(hr);
    return;
  }
  while (!m_stop) {
    IMediaSamplePtr sample;
    hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      // A pool decommitted downstream only means the graph is stopping, downstream first.
      if (!m_stop && hr != VFW_E_NOT_COMMITTED) m_filter->NotifyStreamingError(hr);
      return;
    }
    hr = FillBuffer(sample);
    if (hr == S_FALSE) {
      sample = nullptr;
      DeliverEndOfStream();
      return;
    }
    if (FAILED(hr)) {
      if (!m_stop) m_filter->NotifyStreamingError(hr);
      return;
    }
    hr = Deliver(sample);
    if (hr == S_FALSE) return;  // downstream wants no more
    if (FAILED(hr)) {
      // A downstream filter that is already stopped, or whose pool is decommitted, only means
      // the graph is stopping.
      if (!m_stop && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED) m_filter->NotifyStreamingError(hr);
      return;
    }
  }
}
