// SPDX-License-Identifier: LGPL-2.1-or-later
// One sample's progress, posted by MyCallback to the progress dialog, which owns and deletes it.
#pragma once
#include <cstdint>

struct ProgressInfo {
  bool isVideo = false;
  long frames = 0;           // video records only
  long bytes = 0;            // audio records only
  std::int64_t elapsed = 0;  // seconds since the sender's first sample
  double sampleTime = 0;     // media time of the sample, seconds
  int percent = 0;           // of the timeline's duration; 0 when that is 0
};

// The message that carries a ProgressInfo in its wParam.
#define UWM_PERCENT_COMPLETED_NAME L"UWM_PercentCompleted_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}"
