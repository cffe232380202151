// SPDX-License-Identifier: LGPL-2.1-or-later
// IEncoderSettings as the encoder filters keep it: guarded by the filter lock, read as the
// graph starts.
#pragma once
#include <cstring>
#include <mutex>
#include <string>

#include "../../com/task_memory.h"
#include "../../win32/text.h"
#include "../base_filter.h"
#include "../base_pin.h"
#include "encoders.h"

// Holds an encoder's quality, bit rate and preset behind the lock of the filter it is given, for a
// filter to inherit together with the interface. Each setter checks its argument first, then goes
// through change(), which refuses unless the filter is stopped; the getters take the same lock and
// work in any state.
class EncoderSettings : public IEncoderSettings {
 public:
  explicit EncoderSettings(CBaseFilter& filter) : m_filter(filter) {}

  STDMETHODIMP put_Quality(long rateFactor) override {
    // One range serves every codec, so 60 passes here even though the H.264 scale ends at 51.
    if (rateFactor < -1 || rateFactor > 63) return E_INVALIDARG;
    return change([&] { m_quality = int(rateFactor); });
  }
  STDMETHODIMP get_Quality(long* rateFactor) override {
    if (rateFactor == nullptr) return E_POINTER;
    std::lock_guard lock(m_filter.FilterLock());
    *rateFactor = m_quality;
    return S_OK;
  }
  STDMETHODIMP put_BitRate(LONGLONG bitsPerSecond) override {
    if (bitsPerSecond < 0) return E_INVALIDARG;
    return change([&] { m_bitRate = bitsPerSecond; });
  }
  STDMETHODIMP get_BitRate(LONGLONG* bitsPerSecond) override {
    if (bitsPerSecond == nullptr) return E_POINTER;
    std::lock_guard lock(m_filter.FilterLock());
    *bitsPerSecond = m_bitRate;
    return S_OK;
  }
  STDMETHODIMP put_Preset(LPCOLESTR preset) override {
    if (preset == nullptr) return E_POINTER;
    return change([&] { m_preset = toUtf8(preset); });
  }
  STDMETHODIMP get_Preset(LPOLESTR* preset) override {
    if (preset == nullptr) return E_POINTER;
    std::lock_guard lock(m_filter.FilterLock());
    return copyToTaskMemory(fromUtf8(m_preset), preset);
  }

 protected:
  // The state check and the change share one hold of the lock, so no start taking that lock can
  // slip between them. `apply` runs with the lock held and must not take it again.
  template <class Change>
  HRESULT change(Change apply) {
    std::lock_guard lock(m_filter.FilterLock());
    if (!m_filter.IsStopped()) return VFW_E_NOT_STOPPED;
    apply();
    return S_OK;
  }

  // Held by reference: the filter must outlive this object.
  CBaseFilter& m_filter;
  int m_quality = -1;
  LONGLONG m_bitRate = 0;
  std::string m_preset;
};

// Streaming or encoder thread: one coded unit downstream, timed for presentation and, as its
// media time, for decoding (pictures coded out of order decode before they show).
inline HRESULT deliverCoded(CBaseOutputPin& output, const void* data, std::size_t size, bool key, REFERENCE_TIME start,
                            REFERENCE_TIME stop, REFERENCE_TIME decode) {
  IMediaSamplePtr sample;
  HRESULT hr = output.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  // A coded unit is never split: one of 70000 bytes for a 65536-byte buffer fails here, before the
  // copy, and nothing is delivered.
  if (long(size) > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  std::memcpy(buffer, data, size);
  sample->SetActualDataLength(long(size));
  sample->SetSyncPoint(key);
  sample->SetTime(&start, &stop);
  // Decoding is an instant, so both ends are the same; the multiplexer reads the first as the
  // decode time.
  sample->SetMediaTime(&decode, &decode);
  return output.Deliver(sample);
}
