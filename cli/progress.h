// The progress line on a terminal: percent, frames, speed and time left. Quiet elsewhere.
#pragma once
#include <chrono>

class Progress {
 public:
  Progress(double durationSeconds, bool terminal);
  void show(double mediaSeconds, long frames);
  void finish(double mediaSeconds, long frames);

 private:
  double m_duration;
  bool m_terminal;
  std::chrono::steady_clock::time_point m_start;
};
