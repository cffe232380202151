// SPDX-License-Identifier: LGPL-2.1-or-later
#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "progress_report.h"

namespace {
// Turns media time and a frame count into a terminal line and, when a report is set, a block in
// it. Both settings are shared by every Progress, and configure has to come before one is
// constructed: the constructor reads g_quiet once, while g_report is looked up at each step. The
// report is not owned here and must outlive its use.
bool g_quiet = false;
ProgressReport* g_report = nullptr;
}  // namespace

void Progress::configure(bool quiet, ProgressReport* report) {
  g_quiet = quiet;
  g_report = report;
}

Progress::Progress(double durationSeconds, bool terminal)
    : m_duration(durationSeconds), m_terminal(terminal && !g_quiet), m_start(std::chrono::steady_clock::now()) {}

double Progress::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void Progress::show(double mediaSeconds, long frames) {
  // One clock reading serves both outputs, so their speeds agree.
  const double wall = elapsed();
  if (g_report != nullptr) g_report->write(frames, mediaSeconds, wall, false);
  printLine(mediaSeconds, frames, wall);
}

void Progress::finish(double mediaSeconds, long frames) {
  const double wall = elapsed();
  if (g_report != nullptr) g_report->write(frames, mediaSeconds, wall, true);
  printLine(mediaSeconds, frames, wall);
  if (m_terminal) std::fputc('\n', stderr);
}

void Progress::printLine(double mediaSeconds, long frames, double wall) const {
  if (!m_terminal) return;
  const double done = m_duration > 0 ? std::clamp(mediaSeconds / m_duration, 0.0, 1.0) : 0.0;
  const double speed = wall > 0 ? mediaSeconds / wall : 0.0;
  // With 25 of 100 seconds done after 10 seconds, speed is 2.5 and 75 / 2.5 gives 0:30 left.
  const double left = speed > 0 ? (m_duration - mediaSeconds) / speed : 0.0;
  std::fprintf(stderr, "\r%3.0f%%  %ld frames  %.1fx  %d:%02d left   ", 100 * done, frames, speed,
               int(left) / 60, int(left) % 60);
  std::fflush(stderr);
}
