// SPDX-License-Identifier: LGPL-2.1-or-later
#include "SampleGrabberCB.h"

#include <cwchar>

#include <Clipweave/MessageList.h>

namespace ClipweaveLib {
namespace {
// Tells which file of a group each sample belongs to by counting samples against the files' frame
// lengths. initialize must come first, as it copies the group and loads the current file's name
// and limit. BufferCB or SampleCB then handles a sample and calls _count, which raises the event
// and moves on when the limit is reached. After the last file the limit becomes kNoLimit, and
// samples are still counted.
constexpr std::int32_t kNoLimit = 0x7FFFFFFF;
}

SampleGrabberCB::SampleGrabberCB()
    : CUnknown(L"SampleGrabberCB", nullptr), m_callback(nullptr), m_eventCode(0), m_fileIndex(0), m_frameCount(0),
      m_frameLimit(0), m_callbackFailed(false) {}

SampleGrabberCB::SampleGrabberCB(const Group& group, IClipweaveCB* callback, IMediaEventSinkPtr& eventSink,
                                 std::int32_t eventCode)
    : SampleGrabberCB() {
  initialize(group, callback, eventSink, eventCode);
}

// Default construction gives the copy its own CUnknown base; the assignment then copies only the
// members declared in this class.
SampleGrabberCB::SampleGrabberCB(const SampleGrabberCB& other) : SampleGrabberCB() { *this = other; }

SampleGrabberCB& SampleGrabberCB::operator=(const SampleGrabberCB& other) {
  if (this == &other) return *this;
  m_callback = other.m_callback;
  m_group = other.m_group;
  m_eventSink = other.m_eventSink;
  m_eventCode = other.m_eventCode;
  m_fileIndex = other.m_fileIndex;
  m_frameCount = other.m_frameCount;
  m_frameLimit = other.m_frameLimit;
  m_currentFile = other.m_currentFile;
  m_callbackFailed = other.m_callbackFailed;
  return *this;
}

SampleGrabberCB::~SampleGrabberCB() { clear(); }

// Leaves m_fileIndex and m_frameCount as they are, so an object that has already counted samples
// needs clear first.
void SampleGrabberCB::initialize(const Group& group, IClipweaveCB* callback, IMediaEventSinkPtr& eventSink,
                                 std::int32_t eventCode) {
  m_group = group;
  m_callback = callback;
  m_eventSink = eventSink;
  m_eventCode = eventCode;
  if (m_fileIndex < m_group.getCount()) {
    m_currentFile = m_group.file(m_fileIndex).getInputFile().filename;
    m_frameLimit = m_group.file(m_fileIndex).getFrameLength();
  } else {
    m_frameLimit = kNoLimit;
  }
}

void SampleGrabberCB::clear() {
  m_group.clear();
  m_callback = nullptr;
  m_eventSink = nullptr;
  m_eventCode = m_fileIndex = m_frameCount = m_frameLimit = 0;
  m_currentFile.clear();
  m_callbackFailed = false;
}

// The count runs over the whole group. With files of 100 and 50 frames, the events come at counts
// 100 and 150, with indexes 0 and 1.
bool SampleGrabberCB::_count() {
  ++m_frameCount;
  if (m_frameCount < m_frameLimit) return false;
  // Sent before the index advances, so the event carries the index of the file just completed.
  if (m_eventSink) m_eventSink->Notify(m_eventCode, m_fileIndex, m_frameCount);
  ++m_fileIndex;
  if (m_fileIndex >= m_group.getCount()) {
    // m_currentFile is not changed here, so surplus samples still go out under the last file's
    // name.
    m_frameLimit = kNoLimit;
    return false;
  }
  m_currentFile = m_group.file(m_fileIndex).getInputFile().filename;
  m_frameLimit += m_group.file(m_fileIndex).getFrameLength();
  return true;
}

STDMETHODIMP SampleGrabberCB::BufferCB(double sampleTime, BYTE* buffer, long bufferLength) {
  if (m_callback != nullptr && !m_callbackFailed) {
    const std::wstring currentFile = m_currentFile;
    // An exception must not unwind into the streaming thread: the run is aborted instead.
    try {
      // The return value is ignored; only an exception ends the calls.
      m_callback->BufferCB(currentFile, sampleTime, buffer, bufferLength);
    } catch (...) {
      m_callbackFailed = true;
      if (m_eventSink) m_eventSink->Notify(EC_ERRORABORT, VFW_E_RUNTIME_ERROR, 0);
    }
  }
  // Counted after the callback, so the sample that completes a file is still delivered under that
  // file's name.
  _count();
  return S_OK;
}

STDMETHODIMP SampleGrabberCB::SampleCB(double sampleTime, IMediaSample* sample) {
  const std::wstring kind = _getType();
  wchar_t line[256];
  // The traced count is the one before this sample, so the first line shows 0.
  std::swprintf(line, 256, L"%ls %3d %d %8.8g", kind.c_str(), m_frameCount, m_frameLimit, sampleTime);
  outputDebugMessage(line);
  REFERENCE_TIME start = 0, stop = 0;
  if (sample != nullptr && SUCCEEDED(sample->GetTime(&start, &stop))) {
    std::swprintf(line, 256, L"\tstartTime = %lld, endTime = %lld", static_cast<long long>(start),
                  static_cast<long long>(stop));
    outputDebugMessage(line);
  }
  // By now _count has loaded the next file, so this announces the file that the following samples
  // belong to.
  if (_count()) outputDebugMessage(L"\n" + kind + L" " + m_currentFile + L"\n");
  return S_OK;
}

STDMETHODIMP SampleGrabberCB::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_ISampleGrabberCB) return GetInterface(static_cast<ISampleGrabberCB*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

std::wstring SampleGrabberCB::_getType() const {
  if (m_eventCode == EC_AudioFileComplete) return L"audio";
  if (m_eventCode == EC_VideoFileComplete) return L"video";
  return L"undefined";
}

}  // namespace ClipweaveLib
