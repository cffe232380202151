// SPDX-License-Identifier: LGPL-2.1-or-later
// One run of a group's copy: the programme's coded pictures one by one in decoding order,
// copied packets read as they are given out, short coded stretches made ahead on workers.
#pragma once
#include <memory>

#include "smart_copy.h"

namespace media {

// Made and read by one streaming thread; cancel from any thread.
class CopyRun {
 public:
  explicit CopyRun(const SmartCopy::Plan& plan);
  ~CopyRun();
  // The next picture in decoding order; S_FALSE after the last.
  HRESULT next(CodedSample& sample);
  // Stops the making of pictures at once; next then fails.
  void cancel();

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace media
