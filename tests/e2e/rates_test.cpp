// SPDX-License-Identifier: LGPL-2.1-or-later
// Programmes at the rates cameras really record: 29.97 and 23.976 frames a second, and a
// variable rate with dropped frames. Every source frame must reach the output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "combination.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;

struct RateCase {
  const char* file;
  double seconds;         // the video's own length: the cut ends there
  double framesPerSecond; // of the output, exactly
  int frames;             // source frames in the cut
  int dropEvery;          // the source lacks frames n-1, 2n-1, ... (0: none)
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.file; }

class OutputRate : public ::testing::TestWithParam<RateCase> {};

// The file twice, whole and then its first half: output frame k is the source frame that
// belongs there, held across each gap of a variable rate, at the source's own rate, and each
// file's end is told at its last frame.
TEST_P(OutputRate, EverySourceFrameOnceAtTheSourcesRate) {
  const RateCase& c = GetParam();
  const auto folder = testing_media::scratch("rates");
  const std::string output = (folder / "out.avi").string(), again = (folder / c.file).string();
  std::filesystem::copy_file(testing_media::path(c.file), again);  // a name of its own for its samples
  const int half = c.frames / 2;
  const double halfSeconds = c.seconds * half / c.frames;
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath(c.file), 0, c.seconds), InputFile(fromUtf8(again), 0, halfSeconds)});
  combination::Recorder video, audio;
  job.renderToAVI(fromUtf8(output), nullptr, nullptr, &video, &audio);
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  EXPECT_EQ(combination::count(outcome.codes, ClipweaveLib::EC_VideoFileComplete), 2);
  EXPECT_EQ(combination::count(outcome.codes, ClipweaveLib::EC_AudioFileComplete), 2);
  for (combination::Recorder* recorder : {&video, &audio}) {
    const auto runs = recorder->runs();  // one sample per frame period in both groups
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].second, c.frames);
    EXPECT_EQ(runs[1].second, half);
  }

  const fixture::DecodedMedia media = fixture::decodeMedia(output);
  EXPECT_DOUBLE_EQ(media.framesPerSecond, c.framesPerSecond);
  ASSERT_EQ(media.frames.size(), std::size_t(c.frames + half));
  for (int k = 0; k < c.frames + half; ++k) {
    const int source = k < c.frames ? k : k - c.frames;
    const bool dropped = c.dropEvery > 0 && source % c.dropEvery == c.dropEvery - 1;
    EXPECT_EQ(media.frames[std::size_t(k)].frame, dropped ? source - 1 : source) << "frame " << k;
  }
  // The sound lasts as long as the pictures, to the sample.
  EXPECT_NEAR(double(media.sound.size()) / 2, (c.frames + half) / c.framesPerSecond * 44100, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OutputRate,
    ::testing::Values(RateCase{"ntsc_2997.mp4", 4.004, 30000.0 / 1001, 120, 0},
                      RateCase{"film_23976.mkv", 3.003, 24000.0 / 1001, 72, 0},
                      RateCase{"dropped_frames.mp4", 6, 25, 150, 3}),
    [](const auto& info) {
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

TEST(CommandLine, InspectShowsTheRatesPlayersShow) {
  const std::string command = std::string(CLIPWEAVE_CLI) + " --inspect " + testing_media::path("ntsc_2997.mp4") + " " +
                              testing_media::path("film_23976.mkv") + " " + testing_media::path("dropped_frames.mp4");
  std::string printed;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) printed.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
  }
  for (const char* rate : {"video 160x120, 24-bit, 29.97 fps, 4.004 s", "video 160x120, 24-bit, 23.98 fps",
                           "video 160x120, 24-bit, 25 fps, 5.960 s"})
    EXPECT_NE(printed.find(rate), std::string::npos) << rate << " in\n" << printed;
}

}  // namespace
