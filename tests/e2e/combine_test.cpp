#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "combination.h"

namespace {

using ClipweaveLib::Clipweave;
using combination::Recorder;

using combination::audioCompressor;
using combination::videoCompressor;

// The output holds 225 upright frames, each the source frame that belongs there, and 9 s of
// sound with each file's tone in its place.
void expectTheFourCuts(const std::string& file, const char* videoCodec, const char* audioCodec) {
  const fixture::DecodedMedia media = fixture::decodeMedia(file);
  EXPECT_EQ(media.videoCodec, videoCodec);
  EXPECT_EQ(media.audioCodec, audioCodec);
  EXPECT_EQ(media.width, 160);
  EXPECT_EQ(media.height, 120);
  EXPECT_DOUBLE_EQ(media.framesPerSecond, 25);
  ASSERT_EQ(media.frames.size(), 225u);
  for (int k = 0; k < 225; ++k) {
    const fixture::FrameId expected = combination::expectedFrame(k);
    EXPECT_EQ(media.frames[std::size_t(k)].fileId, expected.fileId) << "frame " << k;
    EXPECT_EQ(media.frames[std::size_t(k)].frame, expected.frame) << "frame " << k;
  }
  // A compressed track may end within a block of the exact count.
  EXPECT_NEAR(double(media.sound.size()) / 2, 9.0 * 44100, std::string(audioCodec) == "pcm_s16le" ? 0 : 2048);
  const double slots[][2] = {{0, 3}, {3, 5}, {5, 8}, {8, 9}};
  for (int i = 0; i < 4; ++i)
    for (double at : {slots[i][0] + 0.05, (slots[i][0] + slots[i][1]) / 2, slots[i][1] - 0.05}) {
      const std::size_t first = std::size_t(at * 44100) * 2;
      ASSERT_LT(first + 2 * 882, media.sound.size());
      EXPECT_NEAR(fixture::toneFrequency(media.sound.data() + first, 882, 2, 44100), fixture::toneOf(i), 60)
          << "file " << i << " at " << at << " s";
    }
}

void expectEventsAndCallbacks(const combination::Outcome& outcome, Recorder& video, Recorder& audio) {
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  EXPECT_EQ(combination::count(outcome.codes, EC_ERRORABORT), 0);
  EXPECT_EQ(combination::count(outcome.codes, ClipweaveLib::EC_VideoFileComplete), 4);
  EXPECT_EQ(combination::count(outcome.codes, ClipweaveLib::EC_AudioFileComplete), 4);
  EXPECT_EQ(outcome.fileCompletedMessages, 8);
  const auto cuts = combination::fourCuts();
  for (Recorder* recorder : {&video, &audio}) {
    const auto runs = recorder->runs();
    ASSERT_EQ(runs.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(runs[i].first, cuts[i].filename);
      EXPECT_EQ(runs[i].second, combination::kFrames[i]) << "file " << i;
    }
  }
}

TEST(Combine, FourCutsThroughTheJobToUncompressedAvi) {
  const std::string output = (testing_media::scratch("combine_raw") / "out.avi").string();
  Clipweave job;
  job.initialize(combination::fourCuts());
  EXPECT_EQ(job.getTimelineDuration(), 90'000'000);
  Recorder video, audio;
  job.renderToAVI(fromUtf8(output), nullptr, nullptr, &video, &audio);
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  expectEventsAndCallbacks(outcome, video, audio);
  expectTheFourCuts(output, "rawvideo", "pcm_s16le");
  EXPECT_TRUE(std::filesystem::exists("debug.Clipweave.grf"));
}

TEST(Combine, FourCutsThroughBothCompressors) {
  const std::string output = (testing_media::scratch("combine_compressed") / "out.avi").string();
  Clipweave job;
  job.initialize(combination::fourCuts());
  Recorder video, audio;
  job.renderToAVI(fromUtf8(output), &videoCompressor, &audioCompressor, &video, &audio);
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  expectEventsAndCallbacks(outcome, video, audio);
  expectTheFourCuts(output, "mpeg4", "adpcm_ms");
}

// The command line, as a user runs it.
int clipweave(const std::string& arguments, std::string* errors = nullptr) {
  const std::string errorFile = (testing_media::scratch("cli_errors") / "stderr").string();
  const int status = std::system((std::string(CLIPWEAVE_CLI) + " " + arguments + " >/dev/null 2>" + errorFile).c_str());
  if (errors != nullptr) {
    std::ifstream in(errorFile);
    errors->assign(std::istreambuf_iterator<char>(in), {});
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fourCutArguments() {
  using testing_media::path;
  return "-s 1 -e 4 " + path("h264_aac.mp4") + " -e 2 " + path("vp9_opus.webm") + " -s 2 -e 5 " +
         path("mjpeg_pcm.avi") + " -e 1 " + path("h264_aac.ts");
}

TEST(CommandLine, CombinesTheFourCutsPlainAndCompressed) {
  const auto folder = testing_media::scratch("cli_combine");
  ASSERT_EQ(clipweave("-o " + (folder / "raw.avi").string() + " " + fourCutArguments()), 0);
  expectTheFourCuts((folder / "raw.avi").string(), "rawvideo", "pcm_s16le");
  ASSERT_EQ(clipweave("--compress -o " + (folder / "small.avi").string() + " " + fourCutArguments()), 0);
  expectTheFourCuts((folder / "small.avi").string(), "mpeg4", "adpcm_ms");
}

TEST(CommandLine, UsageAndBadInputExitCodes) {
  const auto folder = testing_media::scratch("cli_usage");
  std::string errors;
  EXPECT_EQ(clipweave("--help"), 0);
  EXPECT_EQ(clipweave("", &errors), 2);
  EXPECT_NE(errors.find("usage:"), std::string::npos);
  EXPECT_EQ(clipweave("-o x.avi -s abc " + testing_media::path("tone.wav")), 2);
  EXPECT_EQ(clipweave("-o x.avi -s 3 -e 2 " + testing_media::path("h264_aac.mp4")), 2);
  EXPECT_EQ(clipweave("-o " + (folder / "x.avi").string() + " " + (folder / "missing.mp4").string(), &errors), 1);
  EXPECT_NE(errors.find("The system cannot find the file specified."), std::string::npos) << errors;
  EXPECT_EQ(clipweave("-o " + (folder / "no" / "such" / "x.avi").string() + " " + testing_media::path("h264_aac.mp4"),
                      &errors),
            1);
  EXPECT_NE(errors.find("msg: "), std::string::npos) << errors;
  // A disk that fills up while writing: the run stops and says why.
  EXPECT_EQ(clipweave("-o /dev/full " + testing_media::path("mjpeg_pcm.avi"), &errors), 1);
  EXPECT_NE(errors.find("There is not enough space on the disk."), std::string::npos) << errors;
}

}  // namespace
