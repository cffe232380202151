// SPDX-License-Identifier: LGPL-2.1-or-later
// The progress line on a terminal: percent, frames, speed and time left. Quiet elsewhere,
// and with -q; the -progress report beside it.
#pragma once
#include <atomic>
#include <chrono>
#include <string>

#include <Clipweave/Clipweave.h>

class ProgressReport;

// Counts the samples of one group for the progress line; called on its streaming thread.
class SampleCounter : public ClipweaveLib::IClipweaveCB {
 public:
  long BufferCB(const std::wstring&, double sampleTime, BYTE*, long) override {
    m_samples.fetch_add(1, std::memory_order_relaxed);
    m_lastTime.store(sampleTime, std::memory_order_relaxed);
    return 0;
  }
  long samples() const { return m_samples.load(std::memory_order_relaxed); }
  double lastTime() const { return m_lastTime.load(std::memory_order_relaxed); }

 private:
  std::atomic<long> m_samples{0};
  std::atomic<double> m_lastTime{0};
};

class Progress {
 public:
  Progress(double durationSeconds, bool terminal);
  void show(double mediaSeconds, long frames);
  void finish(double mediaSeconds, long frames);

  // For every progress line of the process: `quiet` (-q) keeps the line off the terminal, and
  // `report` (-progress), when given, gets each step as well.
  static void configure(bool quiet, ProgressReport* report);

 private:
  double elapsed() const;
  void printLine(double mediaSeconds, long frames, double wallSeconds) const;

  double m_duration;
  bool m_terminal;
  std::chrono::steady_clock::time_point m_start;
};
