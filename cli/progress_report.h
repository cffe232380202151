// SPDX-License-Identifier: LGPL-2.1-or-later
// -progress FILE|-: what a script or front end reads, as ffmpeg writes it. Each report is a
// block of key=value lines ending with "progress=continue", the last one with "progress=end".
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

class ProgressReport {
 public:
  // "-" is standard output. False, with errno set, when the file cannot be written.
  bool open(const std::string& target);
  ~ProgressReport();

  bool isOpen() const { return m_out != nullptr; }
  void write(long frames, double mediaSeconds, double wallSeconds, bool end);

 private:
  std::FILE* m_out = nullptr;
  bool m_ownsFile = false;
};
