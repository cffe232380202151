// SPDX-License-Identifier: LGPL-2.1-or-later
#include "progress_report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

// Writes progress blocks to standard output or to a file, flushing after each so that a reader
// sees it at once. Until open succeeds, write does nothing. Only a stream made by fopen counts as
// owned and is closed by the destructor; stdout stays open for the rest of the program.
bool ProgressReport::open(const std::string& target) {
  if (target == "-") {
    m_out = stdout;
    return true;
  }
  m_out = std::fopen(target.c_str(), "w");
  m_ownsFile = m_out != nullptr;
  return m_out != nullptr;
}

ProgressReport::~ProgressReport() {
  if (m_ownsFile) std::fclose(m_out);
}

void ProgressReport::write(long frames, double mediaSeconds, double wallSeconds, bool end) {
  if (m_out == nullptr) return;
  const auto micro = std::int64_t(std::llround(std::max(mediaSeconds, 0.0) * 1e6));
  const double fps = wallSeconds > 0 ? frames / wallSeconds : 0;
  const double speed = wallSeconds > 0 ? mediaSeconds / wallSeconds : 0;
  // The clock fields are all cut from the rounded microseconds, so they carry together: 3723.5
  // seconds is 3723500000, printed as 01:02:03.500000.
  const std::int64_t seconds = micro / 1'000'000;
  // ffmpeg's out_time_ms holds microseconds too; readers written for it expect that.
  std::fprintf(m_out,
               "frame=%ld\nfps=%.2f\nout_time_us=%" PRId64 "\nout_time_ms=%" PRId64
               "\nout_time=%02" PRId64 ":%02d:%02d.%06d\nspeed=%.3gx\nprogress=%s\n",
               frames, fps, micro, micro, seconds / 3600, int(seconds / 60 % 60), int(seconds % 60),
               int(micro % 1'000'000), speed, end ? "end" : "continue");
  std::fflush(m_out);
}
