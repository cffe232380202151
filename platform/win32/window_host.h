// SPDX-License-Identifier: LGPL-2.1-or-later
// A window host lets a GUI toolkit own a platform window: the host answers the client
// rectangle, receives the messages posted to the window and shows the pictures video renderers
// present into it. The platform calls the host only while the window exists, and never two
// calls at once for one window; DestroyWindow waits for a call under way to return.
// Without a host, messages go to the owner thread's queue and pictures stay in memory.
#pragma once
#include <cstdint>

#include "../platform_api.h"
#include "window.h"

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Any thread.
  virtual RECT clientRect() const = 0;
  // Called on the poster's thread; must not block: the host carries the message to its own.
  virtual void postMessage(const MSG& message) = 0;
  // Called on a renderer's thread: a picture of destination's size, 32-bit BGRX pixels with
  // rows top-down and `stride` bytes apart, for `destination` of the client area (it may reach
  // past the client area). The pixels are valid during the call only; must not block.
  virtual void present(const RECT& destination, const std::uint8_t* bgrx, int stride) = 0;
};

// A window whose client area and messages belong to `host`, which must outlive it.
PLATFORM_API HWND CreateHostedWindow(WindowHost* host, WNDPROC procedure);
