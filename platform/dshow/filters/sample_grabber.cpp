// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_SampleGrabber: an in-place filter that shows every sample to a callback on the
// streaming thread and hands it on unchanged. With nothing connected downstream it ends the
// stream itself.
#include "../../com/injected_fault.h"
#include "sample_grabber.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "../../com/class_registry.h"
#include "../transform_filter.h"

namespace {

// The application thread sets the callback and the options under m_optionsLock; the streaming
// thread takes a reference to the callback under it and calls it without the lock. The copy
// of the latest sample is guarded by m_bufferLock; m_callbackCopy is the streaming thread's.
class SampleGrabber final : public CTransformFilter, public ISampleGrabber {
 public:
  SampleGrabber() : CTransformFilter(L"SampleGrabber", nullptr, CLSID_SampleGrabber, true) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_ISampleGrabber) return GetInterface(static_cast<ISampleGrabber*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
  }

  STDMETHODIMP SetOneShot(BOOL oneShot) override { return oneShot ? E_NOTIMPL : S_OK; }

  STDMETHODIMP SetMediaType(const AM_MEDIA_TYPE* type) override {
    std::lock_guard lock(m_optionsLock);
    m_accepted = type != nullptr ? CMediaType(*type) : CMediaType();
    return S_OK;
  }

  STDMETHODIMP GetConnectedMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    return m_input.ConnectionMediaType(type);
  }

  STDMETHODIMP SetBufferSamples(BOOL buffer) override {
    std::lock_guard lock(m_optionsLock);
    m_bufferSamples = buffer != FALSE;
    return S_OK;
  }

  STDMETHODIMP GetCurrentBuffer(long* size, long* buffer) override {
    if (size == nullptr) return E_POINTER;
    std::lock_guard lock(m_bufferLock);
    if (!m_haveBuffer) return VFW_E_WRONG_STATE;
    if (buffer == nullptr) {
      *size = long(m_buffer.size());
      return S_OK;
    }
    if (*size < long(m_buffer.size())) return E_OUTOFMEMORY;
    std::memcpy(buffer, m_buffer.data(), m_buffer.size());
    *size = long(m_buffer.size());
    return S_OK;
  }

  STDMETHODIMP GetCurrentSample(IMediaSample** sample) override {
    if (sample != nullptr) *sample = nullptr;
    return E_NOTIMPL;
  }

  STDMETHODIMP SetCallback(ISampleGrabberCB* callback, long mode) override {
    PLATFORM_FAULT_POINT("ISampleGrabber::SetCallback");
    if (mode != 0 && mode != 1) return E_INVALIDARG;
    std::lock_guard lock(m_optionsLock);
    m_callback = callback;
    m_mode = mode;
    return S_OK;
  }

  HRESULT CheckInputType(const CMediaType* type) override {
    std::lock_guard lock(m_optionsLock);
    if (m_accepted.majortype == GUID_NULL) return S_OK;
    return type->MatchesPartial(&m_accepted) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT Transform(IMediaSample* sample) override {
    ISampleGrabberCBPtr callback;
    long mode = 0;
    bool keep = false;
    {
      std::lock_guard lock(m_optionsLock);
      callback = m_callback;
      mode = m_mode;
      keep = m_bufferSamples;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const long length = sample->GetActualDataLength();
    if (keep) {
      std::lock_guard lock(m_bufferLock);
      m_buffer.assign(data, data + length);  // reuses its capacity after the first sample
      m_haveBuffer = true;
    }
    if (callback) {
      REFERENCE_TIME start = 0, stop = 0;
      const double seconds = SUCCEEDED(sample->GetTime(&start, &stop)) ? double(start) / 10'000'000.0 : 0.0;
      if (mode == 0) {
        callback->SampleCB(seconds, sample);
      } else {
        // The callback gets bytes of its own: whatever it writes there reaches neither the
        // file nor the renderer. The buffer takes the pool's size once and is reused.
        const std::size_t size = std::size_t(std::max(length, sample->GetSize()));
        if (m_callbackCopy.size() < size) m_callbackCopy.resize(size);
        if (length > 0) std::memcpy(m_callbackCopy.data(), data, std::size_t(length));
        callback->BufferCB(seconds, m_callbackCopy.data(), length);
      }
    }
    if (!m_output.IsConnected()) return S_OK;
    return m_output.Deliver(sample);
  }

 private:
  std::mutex m_optionsLock;
  CMediaType m_accepted;  // a GUID_NULL major type accepts anything
  ISampleGrabberCBPtr m_callback;
  long m_mode = 0;
  bool m_bufferSamples = false;

  std::mutex m_bufferLock;
  std::vector<BYTE> m_buffer;
  bool m_haveBuffer = false;

  std::vector<BYTE> m_callbackCopy;  // the bytes handed to BufferCB; at least the pool's buffer size
};

ClassRegistration registration(CLSID_SampleGrabber, &createObject<SampleGrabber>);

}  // namespace
