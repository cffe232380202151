// SPDX-License-Identifier: LGPL-2.1-or-later
// Windows for tests: a message-only window that a job posts its notifications to, or a plain
// window whose client area keeps what is presented into it. Both answer with the default
// procedure; messages wait in the creating thread's queue.
#pragma once
#include <Clipweave/Clipweave.h>

namespace test_window {

inline HWND make(HWND parent, int width, int height) {
  static const bool registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &DefWindowProcW;
    c.lpszClassName = L"TestWindow";
    return RegisterClassExW(&c) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, L"TestWindow", L"", 0, 0, 0, width, height, parent, nullptr, nullptr, nullptr);
}

inline HWND messageOnly() { return make(HWND_MESSAGE, 0, 0); }
inline HWND plain(int width, int height) { return make(nullptr, width, height); }

}  // namespace test_window
