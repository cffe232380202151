// SPDX-License-Identifier: LGPL-2.1-or-later
// The loop a caller's window runs during a combination: it answers the job's graph
// notifications on this thread until an ending event or a deadline.
#pragma once
#include <chrono>
#include <thread>
#include <vector>

#include <Clipweave/Clipweave.h>

namespace graph_events {

inline bool ends(long code) { return code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT; }

// Each drained event code goes to `onCode`, every other message of this thread to `onOther`.
// True when an ending event came before `deadline`.
template <class OnCode, class OnOther>
bool answer(ClipweaveLib::Clipweave& job, std::chrono::steady_clock::time_point deadline, OnCode onCode,
            OnOther onOther) {
  static const UINT graphNotify = RegisterWindowMessageW(L"UWM_GraphNotify_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");
  bool ended = false;
  MSG msg;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (msg.message != graphNotify) {
      onOther(msg);
      continue;
    }
    std::vector<long> codes;
    job.onGraphNotify(codes, unsigned(msg.wParam), long(msg.lParam));
    for (long code : codes) {
      onCode(code);
      ended = ended || ends(code);
    }
  }
  return ended;
}

template <class OnCode>
bool answer(ClipweaveLib::Clipweave& job, std::chrono::steady_clock::time_point deadline, OnCode onCode) {
  return answer(job, deadline, onCode, [](const MSG&) {});
}

}  // namespace graph_events
