#include "progress.h"

#include <algorithm>
#include <cstdio>

Progress::Progress(double durationSeconds, bool terminal)
    : m_duration(durationSeconds), m_terminal(terminal), m_start(std::chrono::steady_clock::now()) {}

void Progress::show(double mediaSeconds, long frames) {
  if (!m_terminal) return;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  const double done = m_duration > 0 ? std::clamp(mediaSeconds / m_duration, 0.0, 1.0) : 0.0;
  const double speed = wall > 0 ? mediaSeconds / wall : 0.0;
  const double left = speed > 0 ? (m_duration - mediaSeconds) / speed : 0.0;
  std::fprintf(stderr, "\r%3.0f%%  %ld frames  %.1fx  %d:%02d left   ", 100 * done, frames, speed,
               int(left) / 60, int(left) % 60);
  std::fflush(stderr);
}

void Progress::finish(double mediaSeconds, long frames) {
  if (!m_terminal) return;
  show(mediaSeconds, frames);
  std::fputc('\n', stderr);
}
