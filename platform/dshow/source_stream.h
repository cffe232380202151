// SPDX-License-Identifier: LGPL-2.1-or-later
// Source filters: each output pin streams on a thread of its own from Pause until Stop.
#pragma once
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base_pin.h"

class CSourceStream;

// A filter made only of streaming output pins; it owns them.
class PLATFORM_API CSource : public CBaseFilter {
 public:
  CSource(const wchar_t* name, IUnknown* outer, REFCLSID clsid);
  ~CSource() override;

  int GetPinCount() override { return int(m_pins.size()); }
  CBasePin* GetPin(int index) override;

 protected:
  // Takes ownership; call while stopped, usually from the constructor.
  CSourceStream* AddPin(std::unique_ptr<CSourceStream> pin);

 private:
  std::vector<std::unique_ptr<CSourceStream>> m_pins;  // guarded by the filter lock
};

// The streaming thread runs FillBuffer and delivers each sample downstream until the end of
// the stream, a failure or Stop; the application thread starts it in Active and, in Inactive,
// decommits the pool (waking a thread waiting for a buffer) and joins it. The graph stops the
// downstream filters first, so a thread blocked in Deliver returns before the join.
class PLATFORM_API CSourceStream : public CBaseOutputPin {
 public:
  CSourceStream(const wchar_t* name, CSource* filter);
  ~CSourceStream() override;

  HRESULT Active() override;
  HRESULT Inactive() override;

 protected:
  // Streaming thread. S_OK: deliver the sample; S_FALSE: end of stream (the sample is not
  // delivered); a failure ends streaming with EC_ERRORABORT.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  // Streaming thread, once before the first sample of each run.
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  bool StopRequested() const { return m_stop.load(); }

 private:
  void streamingLoop();

  std::thread m_thread;  // started and joined by the application thread
  std::atomic<bool> m_stop{false};
};
