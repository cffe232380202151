// SPDX-License-Identifier: LGPL-2.1-or-later
// Pins for filter writers: CBasePin negotiates media types; CBaseOutputPin delivers pooled
// samples; CBaseInputPin receives them.
#pragma once
#include <atomic>
#include <string>

#include "../com/unknown_base.h"
#include "../com/comptr.h"
#include "base_filter.h"
#include "media_sample.h"

// Connects and disconnects on the application thread, under the filter's lock, only while
// the filter is stopped; streaming threads read the connection, which cannot change then.
// A pin's references are its filter's.
class PLATFORM_API CBasePin : public CUnknown, public IPin {
 public:
  CBasePin(const wchar_t* name, CBaseFilter* filter, PIN_DIRECTION direction);
  ~CBasePin() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // Tries `type` if complete, otherwise the receiver's types and then this pin's own that
  // match it; VFW_E_NO_ACCEPTABLE_TYPES when none is agreed.
  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // S_OK when the pin can carry `type`.
  virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
  // The pin's preferred types, from position 0; VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int position, CMediaType* type);
  virtual HRESULT SetMediaType(const CMediaType* type);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receiver);
  // The filter leaves (Active) or enters (Inactive) the stopped state.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }

  bool IsConnected() const { return m_connected != nullptr; }
  IPin* GetConnected() const { return m_connected; }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  PIN_DIRECTION Direction() const { return m_direction; }
  const std::wstring& PinName() const { return m_name; }
  CBaseFilter* Filter() const { return m_filter; }

 protected:
  HRESULT TryConnection(IPin* receiver, const CMediaType& type);

  CBaseFilter* m_filter;
  std::wstring m_name;
  PIN_DIRECTION m_direction;
  IPinPtr m_connected;  // the peer, referenced while connected
  CMediaType m_mt;      // the agreed type
};

// Makes its own pooled allocator when connected and commits it while active. Deliver and
// GetDeliveryBuffer are called on the streaming thread.
class PLATFORM_API CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const wchar_t* name, CBaseFilter* filter);

  // Sizes the pool: the request arrives with the receiver's wishes (or zeros).
  virtual HRESULT DecideBufferSize(ALLOCATOR_PROPERTIES* request) = 0;

  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
  HRESULT Deliver(IMediaSample* sample);
  // Copies `size` bytes into a pooled sample and delivers it; null times leave it without.
  HRESULT DeliverCopy(const void* data, std::size_t size, bool syncPoint, REFERENCE_TIME* start = nullptr,
                      REFERENCE_TIME* stop = nullptr);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();

  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* receiver) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 protected:
  IMemAllocatorPtr m_allocator;
  IMemInputPinPtr m_input;  // the peer's transport, while connected
};

// Streaming threads call Receive and EndOfStream; the application thread flushes and changes
// state. The flags are atomic for that reason.
class PLATFORM_API CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const wchar_t* name, CBaseFilter* filter);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  // Derived pins call this first: S_OK when a sample may be taken now.
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  HRESULT BreakConnect() override;
  HRESULT Active() override;

  // VFW_E_WRONG_STATE when stopped, S_FALSE while flushing, VFW_E_SAMPLE_REJECTED_EOS after
  // the end of the stream, S_OK otherwise.
  HRESULT CheckStreaming() const;
  bool AtEndOfStream() const { return m_atEndOfStream.load(); }
  bool IsFlushing() const { return m_flushing.load(); }

 protected:
  IMemAllocatorPtr m_allocator;  // what the upstream pin said it uses
  std::atomic<bool> m_flushing{false};
  std::atomic<bool> m_atEndOfStream{false};
};
