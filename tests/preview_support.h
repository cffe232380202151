// SPDX-License-Identifier: LGPL-2.1-or-later
// What the preview tests share: plain windows of a given size (their client areas keep what
// is presented), and the job's graph as graph tools find it, in the running object table.
#pragma once
#include <cstdlib>

#include <Clipweave/Clipweave.h>

#include "test_window.h"

namespace preview_support {

// SDL's start-up looks for the session bus, and without one libdbus forks to launch one, which
// a sanitizer's allocator may not survive. A test without a bus says there is none to find.
inline void noBusToLaunch() { setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 0); }

inline HWND plainWindow(int width, int height) { return test_window::plain(width, height); }

// The first graph registered by this process (a test has one job at a time).
inline IGraphBuilderPtr registeredGraph() {
  IRunningObjectTablePtr table;
  GetRunningObjectTable(0, &table);
  IEnumMonikerPtr monikers;
  table->EnumRunning(&monikers);
  IMonikerPtr moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    IUnknownPtr object;
    if (table->GetObject(moniker, &object) == S_OK)
      if (IGraphBuilderPtr graph = object) return graph;
  }
  return nullptr;
}

}  // namespace preview_support
