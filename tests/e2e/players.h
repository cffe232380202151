// SPDX-License-Identifier: LGPL-2.1-or-later
// What the players people use say of a file: the ffmpeg command line decoding it whole,
// GStreamer's discoverer and a decodebin pipeline, and mpv started at a later second. Each
// one not installed is passed over (./setup installs them all).
#pragma once
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "test_media.h"

namespace players {

struct Said {
  int status = -1;
  std::string text;  // standard output and error together
};

inline Said run(const std::string& command) {
  Said said;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) said.text.append(buffer, n);
    said.status = ::pclose(pipe);
  }
  return said;
}

// The seconds of "Duration: 0:00:09.000000000" in the discoverer's report; -1 without one.
inline double discoveredSeconds(const std::string& report) {
  const std::size_t at = report.find("Duration: ");
  int hours = 0, minutes = 0;
  double seconds = 0;
  if (at == std::string::npos ||
      std::sscanf(report.c_str() + at, "Duration: %d:%d:%lf", &hours, &minutes, &seconds) != 3)
    return -1;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

// Empty when every installed player plays the file without a complaint, its length `seconds`
// (within a frame or a sound block) and seekable to `seekTo`; else what each one said.
inline std::string complaints(const std::string& file, double seconds, double seekTo) {
  const std::string quoted = "'" + file + "'";
  std::string said;
  const auto complain = [&](const char* who, const Said& s) {
    said += std::string(who) + " (status " + std::to_string(s.status) + "): " + s.text + "\n";
  };
  if (testing_media::onPath("ffmpeg")) {
    const Said s = run("ffmpeg -nostdin -v error -i " + quoted + " -f null -");
    if (s.status != 0 || !s.text.empty()) complain("ffmpeg", s);
  }
  if (testing_media::onPath("gst-discoverer-1.0")) {
    const Said s = run("gst-discoverer-1.0 " + quoted);
    if (s.status != 0 || s.text.find("Seekable: yes") == std::string::npos ||
        std::abs(discoveredSeconds(s.text) - seconds) > 0.1)
      complain("gst-discoverer-1.0", s);
  }
  if (testing_media::onPath("gst-launch-1.0")) {
    // One sink for each stream decodebin finds, pictures and sound.
    const Said s = run("timeout 120 gst-launch-1.0 -q filesrc location=" + quoted +
                       " ! decodebin name=d d. ! queue ! fakesink sync=false d. ! queue ! fakesink sync=false");
    if (s.status != 0 || !s.text.empty()) complain("gst-launch-1.0", s);
  }
  if (testing_media::onPath("mpv")) {
    Said s = run("timeout 120 mpv --no-config --really-quiet --msg-level=all=warn --vo=null --ao=null --ao-null-untimed "
                 "--untimed --start=" + std::to_string(seekTo) + " " + quoted);
    // Two notices that say nothing of the file: mpv's on a short Matroska file with keyframes
    // seconds apart (libavformat indexes keyframes, so ffmpeg's own files draw it too; it then
    // seeks without the index), and its A-V drift warning when, played as fast as it decodes
    // on a loaded machine, the sound runs ahead.
    const auto pass = [&](const std::string& from, const std::string& to) {
      const std::size_t at = s.text.find(from), end = at == std::string::npos ? at : s.text.find(to, at);
      if (end != std::string::npos) s.text.erase(at, end + to.size() - at);
    };
    pass("[mkv] Discarding potentially broken or useless index.", "\n");
    pass("Audio/Video desynchronisation detected!", "(see A-V status field).\n");
    while (!s.text.empty() && std::isspace(static_cast<unsigned char>(s.text.back()))) s.text.pop_back();
    if (s.status != 0 || !s.text.empty()) complain("mpv", s);
  }
  return said;
}

}  // namespace players
