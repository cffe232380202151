// SPDX-License-Identifier: LGPL-2.1-or-later
#include "signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace {

// Keeps the first stop signal in an atomic, which the run reads through stopSignal.
std::atomic<int> g_signal{0};

void onStopSignal(int signal) {
  int none = 0;
  // Only the first signal finds 0 here; a later one, the same or another, leaves through _exit,
  // which a handler may call, with 130 for SIGINT.
  if (!g_signal.compare_exchange_strong(none, signal)) _exit(128 + signal);
}

}  // namespace

void catchStopSignals() {
  struct sigaction action{};
  action.sa_handler = &onStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int stopSignal() { return g_signal.load(); }

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}
