// SPDX-License-Identifier: LGPL-2.1-or-later
#include "debug_output.h"

#include <cstdio>
#include <mutex>

#include "text.h"

namespace {
// Sends debugger text to a replaceable process-wide sink or, with none set, to standard error as
// UTF-8. The lock is held while a sink runs, so a sink must not call either function here.
std::mutex g_sinkLock;
DebugSink g_sink;  // guarded by g_sinkLock; empty means standard error
}  // namespace

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) return;
  std::lock_guard guard(g_sinkLock);
  if (g_sink) {
    g_sink(text);
  } else {
    std::fputs(toUtf8(text).c_str(), stderr);
    std::fflush(stderr);
  }
}

DebugSink setDebugSink(DebugSink sink) {
  std::lock_guard guard(g_sinkLock);
  DebugSink previous = std::move(g_sink);
  g_sink = std::move(sink);
  return previous;
}
