// SPDX-License-Identifier: LGPL-2.1-or-later
// Transform filters: one input, one output, working on the upstream streaming thread.
#pragma once
#include <mutex>
#include <vector>

#include "base_pin.h"

class CTransformFilter;

class PLATFORM_API CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(const wchar_t* name, CTransformFilter* filter);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;

 private:
  CTransformFilter* m_transform;
};

class PLATFORM_API CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(const wchar_t* name, CTransformFilter* filter);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) override;
  HRESULT CheckConnect(IPin* pin) override;
  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;

 private:
  CTransformFilter* m_transform;
  // In place: upstream's types besides the input's, read as a connection starts; under the
  // filter lock. Upstream is asked with no lock of ours held, as it is the one that locks first.
  std::vector<CMediaType> m_upstreamTypes;
};

// The streaming thread calls Receive and EndOfStreaming under m_streamLock. Stop makes the
// pins inactive first (so nothing downstream or in the pool can block) and then takes
// m_streamLock to wait for the sample in hand before StopStreaming. The application thread
// changes state under the filter lock.
// An in-place filter hands each sample on unchanged, with the type of its input. Its output also
// offers upstream's other types; connected with one, it connects its input again with that.
class PLATFORM_API CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const wchar_t* name, IUnknown* outer, REFCLSID clsid, bool inPlace);

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int index) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  HRESULT EndOfStream(CBaseInputPin* pin) override;

  // S_OK when the input can take `type`.
  virtual HRESULT CheckInputType(const CMediaType* type) = 0;
  // S_OK when `in` can become `out`; in place filters need not say.
  virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out);
  // The output types for the connected input, from position 0.
  virtual HRESULT GetOutputType(int position, CMediaType* type);
  // The input types preferred, from position 0; partial ones pick among the connector's own.
  virtual HRESULT GetInputType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }
  virtual HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request);
  // Streaming thread: process one sample and deliver what it makes through m_output.
  virtual HRESULT Transform(IMediaSample* sample) = 0;
  // Streaming thread: the input ended; deliver what is still held before the end goes on.
  virtual HRESULT EndOfStreaming() { return S_OK; }
  // Application thread: leaving Stopped, and after the stream stopped.
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }

  bool IsInPlace() const { return m_inPlace; }
  CTransformInputPin& Input() { return m_input; }
  CTransformOutputPin& Output() { return m_output; }

 protected:
  CTransformInputPin m_input;
  CTransformOutputPin m_output;
  std::mutex m_streamLock;

 private:
  friend class CTransformInputPin;
  HRESULT receive(IMediaSample* sample);
  bool m_inPlace;
};
