// A window host lets a GUI toolkit own a platform window: the host answers the client
// rectangle and receives the messages posted to the window (on the poster's thread; the host
// carries them over to its own). Without a host, messages go to the owner thread's queue.
#pragma once
#include "../platform_api.h"
#include "window.h"

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual RECT clientRect() const = 0;
  // Called on any thread; must not block.
  virtual void postMessage(const MSG& message) = 0;
};

// A window whose client area and messages belong to `host`, which must outlive it.
PLATFORM_API HWND CreateHostedWindow(WindowHost* host, WNDPROC procedure);
