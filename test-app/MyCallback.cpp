// SPDX-License-Identifier: LGPL-2.1-or-later
#include "MyCallback.h"

#include <ctime>

#include "ProgressInfo.h"

namespace {
// Counts the buffers and bytes of one stream and posts a fresh progress record to the dialog for
// each buffer. Registering the same message name as the dialog yields the same number.
const UINT UWM_PercentCompleted = RegisterWindowMessageW(UWM_PERCENT_COMPLETED_NAME);
}

long MyCallback::BufferCB(const std::wstring&, double sampleTime, BYTE*, long bufferLength) {
  // Elapsed time runs from the first buffer, so the time spent building the graph is not counted.
  if (m_count == 0) m_startClock = std::time(nullptr);
  m_totalBytes += bufferLength;
  m_count += 1;
  _postProgress(sampleTime);
  return 0;
}

void MyCallback::_postProgress(double sampleTime) {
  if (m_window == nullptr) return;
  auto* info = new ProgressInfo{};
  info->isVideo = m_isVideo;
  if (m_isVideo)
    info->frames = m_count;
  else
    info->bytes = m_totalBytes;
  info->elapsed = std::time(nullptr) - m_startClock;
  info->sampleTime = sampleTime;
  // Sample 2.5 of 10 seconds gives 25; an unknown duration of 0 leaves the percentage at 0.
  if (m_duration != 0) info->percent = int(sampleTime * 100 / m_duration);
  // The record belongs to the receiver once posted; one that could not be posted is ours.
  if (!PostMessageW(m_window->GetSafeHwnd(), UWM_PercentCompleted, reinterpret_cast<WPARAM>(info), 0)) delete info;
}
