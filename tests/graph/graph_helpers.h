// SPDX-License-Identifier: LGPL-2.1-or-later
// Building and running graphs by hand in tests.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <platform/baseclasses/baseclasses.h>
#include <platform/dshow/capture_graph_builder.h>
#include <platform/dshow/media_control.h>
#include <platform/dshow/media_event.h>
#include <platform/dshow/filters/sample_grabber.h>

namespace testing_graph {

inline ::testing::AssertionResult Succeeded(HRESULT hr) {
  if (SUCCEEDED(hr)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "HRESULT 0x" << std::hex << static_cast<unsigned>(hr);
}
#define ASSERT_SUCCEEDED(expression) ASSERT_TRUE(::testing_graph::Succeeded(expression)) << #expression
#define EXPECT_SUCCEEDED(expression) EXPECT_TRUE(::testing_graph::Succeeded(expression)) << #expression

// Counts what a sample grabber shows it, and on which thread.
class CountingCallback final : public CUnknown, public ISampleGrabberCB {
 public:
  CountingCallback() : CUnknown(L"CountingCallback", nullptr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_ISampleGrabberCB) return GetInterface(static_cast<ISampleGrabberCB*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP SampleCB(double time, IMediaSample* sample) override {
    record(time, sample->GetActualDataLength());
    ++sampleCalls;
    return S_OK;
  }
  STDMETHODIMP BufferCB(double time, BYTE*, long length) override {
    record(time, length);
    ++bufferCalls;
    return S_OK;
  }

  std::atomic<long> sampleCalls{0}, bufferCalls{0};
  std::atomic<long long> bytes{0};
  std::atomic<bool> inOrder{true}, onCallerThread{false};
  double lastTime = -1;  // streaming thread only
  std::thread::id caller = std::this_thread::get_id();

 private:
  void record(double time, long length) {
    bytes += length;
    if (time <= lastTime) inOrder = false;
    lastTime = time;
    if (std::this_thread::get_id() == caller) onCallerThread = true;
  }
};

// Waits for the next event that is not one of the application's own; E_ABORT when none came
// within the guard time (a hang, not a timing).
inline HRESULT waitForEvent(IMediaEventEx* events, long& code, LONG_PTR& param1, long guardMs = 60'000) {
  LONG_PTR param2 = 0;
  HRESULT hr;
  do {
    hr = events->GetEvent(&code, &param1, &param2, guardMs);
  } while (SUCCEEDED(hr) && code >= EC_USER);
  return hr;
}

}  // namespace testing_graph
