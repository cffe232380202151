// SPDX-License-Identifier: LGPL-2.1-or-later
// What an AVI file holds, read back with FFmpeg: streams, decoded frame and sample counts, and
// the first picture.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace testing_graph {

struct StreamReport {
  std::string kind;        // "video" or "audio"
  std::string codec;       // FFmpeg's codec name
  std::string tag;         // the FourCC or wave tag as FFmpeg shows it
  int width = 0, height = 0;
  int sampleRate = 0, channels = 0;
  long frames = 0;         // decoded pictures or sound frames
  long samples = 0;        // decoded sound samples per channel
  std::vector<std::uint8_t> firstPicture;  // BGR24, top row first
  std::set<int> quantisers;  // of the coded macroblocks, on the codec's own scale; MPEG video only
};

// Empty when the file cannot be read.
std::vector<StreamReport> probeAvi(const std::string& path);

// ffprobe's count of decoded frames of each stream, "" when ffprobe fails.
std::string ffprobeFrameCounts(const std::string& path);

}  // namespace testing_graph
