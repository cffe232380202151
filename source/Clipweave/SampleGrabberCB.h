// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-group sample callback: hands every sample to the caller's callback with the name of
// the file it belongs to, counts the group's samples and raises a file-complete event in the
// graph each time the count reaches the end of a file.
#pragma once
#include <cstdint>
#include <string>

#include <Clipweave/Export.h>
#include <Clipweave/Group.h>
#include <platform/com/unknown_base.h>
#include <platform/dshow/media_event.h>
#include <platform/dshow/filters/sample_grabber.h>

namespace ClipweaveLib {

// What callers implement to see every sample. Called on the group's streaming thread: it
// must return quickly and not touch user-interface objects.
class CLIPWEAVE_API IClipweaveCB {
 public:
  IClipweaveCB() = default;
  IClipweaveCB(const IClipweaveCB&) = default;
  IClipweaveCB& operator=(const IClipweaveCB&) = default;
  virtual long BufferCB(const std::wstring& currentFile, double sampleTime, BYTE* buffer, long bufferLength) = 0;

 protected:
  ~IClipweaveCB() = default;  // the library never deletes a caller's callback
};

constexpr long EC_AudioFileComplete = 0x8001;
constexpr long EC_VideoFileComplete = 0x8002;

// Set up on the caller's thread before the graph runs; from then on only the grabber's
// streaming thread touches the members, so none needs a lock.
class CLIPWEAVE_API SampleGrabberCB : public ISampleGrabberCB, public CUnknown {
 public:
  SampleGrabberCB();
  SampleGrabberCB(const Group& group, IClipweaveCB* callback, IMediaEventSinkPtr& eventSink, std::int32_t eventCode);
  SampleGrabberCB(const SampleGrabberCB& other);
  SampleGrabberCB& operator=(const SampleGrabberCB& other);
  ~SampleGrabberCB() override;
  DECLARE_IUNKNOWN

  void initialize(const Group& group, IClipweaveCB* callback, IMediaEventSinkPtr& eventSink, std::int32_t eventCode);
  void clear();

  // Writes a trace line per sample to the message list instead of calling the callback.
  STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
  STDMETHODIMP BufferCB(double sampleTime, BYTE* buffer, long bufferLength) override;
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

 private:
  // Counts one sample; true when it moved on to a next file.
  bool _count();
  std::wstring _getType() const;

  Group m_group;
  IClipweaveCB* m_callback;
  IMediaEventSinkPtr m_eventSink;
  std::int32_t m_eventCode;
  std::int32_t m_fileIndex;
  std::int32_t m_frameCount;
  std::int32_t m_frameLimit;  // the count at which the current file is complete
  std::wstring m_currentFile;
  bool m_callbackFailed;      // the caller's callback threw: the run is being aborted
};

}  // namespace ClipweaveLib
