// SPDX-License-Identifier: LGPL-2.1-or-later
// Counts the samples of one group and posts a ProgressInfo for each to the progress dialog.
// Called by the library on the group's streaming thread only, so the counters need no lock.
#pragma once
#include <cstdint>
#include <string>

#include <Clipweave/Clipweave.h>

class MyCallback final : public ClipweaveLib::IClipweaveCB {
 public:
  MyCallback(CWnd* window, bool isVideo, double duration)
      : m_window(window), m_isVideo(isVideo), m_duration(duration) {}
  long BufferCB(const std::wstring& currentFile, double sampleTime, BYTE* buffer, long bufferLength) override;

 private:
  void _postProgress(double sampleTime);

  CWnd* m_window;  // the receiver of the records; not owned
  bool m_isVideo;
  double m_duration;              // seconds; 0 leaves every percent at 0
  std::int64_t m_startClock = 0;  // calendar seconds of the first sample
  long m_count = 0;               // samples so far
  long m_totalBytes = 0;          // 64 bits here: hours of audio do not wrap it
};
