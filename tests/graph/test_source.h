// SPDX-License-Identifier: LGPL-2.1-or-later
// A source for graphs built by hand: one output pin per stream, each sending its samples as
// fast as the graph takes them, on its own streaming thread.
#pragma once
#include <functional>
#include <vector>

#include <platform/baseclasses/baseclasses.h>
#include <platform/dshow/source_stream.h>

namespace testing_graph {

// Writes sample `index` of a stream into `data` (`size` bytes).
using Fill = std::function<void(long index, BYTE* data, long size)>;

struct TestStream {
  CMediaType type;
  long count = 0;                // samples to send; -1: until stopped
  REFERENCE_TIME duration = 0;   // of each sample
  long bytes = 0;                // per sample
  Fill fill;                     // null: leave the buffer as it is
  bool stallAtEnd = false;       // after `count` samples, hold the thread until stopped
  std::vector<CMediaType> alsoTypes;  // offered after `type`, and taken as well
};

// RGB24 bottom-up pictures: the picture's top half white, the bottom half grey level
// (index % 200); so a file shows upright when its first row is white.
TestStream videoStream(int width, int height, long count, REFERENCE_TIME duration = 400'000, int bits = 24);
// 16-bit PCM, `samplesPerChunk` sample frames per sample, a ramp that continues across samples.
TestStream audioStream(int rate, int channels, long count, int samplesPerChunk);

IBaseFilterPtr createTestSource(std::vector<TestStream> streams);

}  // namespace testing_graph
