// SPDX-License-Identifier: LGPL-2.1-or-later
// Cuts as a careful player shows them: the frame an in-point names at every rate, sound
// resampled without a step or a jump of phase at any frame boundary or in-point, streams
// matched by kind, and damaged or short input told of instead of hidden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <platform/media/media_warning.h>

#include "combination.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;

// Runs the files to an AVI and decodes it; the debugger output of the run goes to `said`.
fixture::DecodedMedia combine(const std::vector<InputFile>& files, const std::string& name,
                              std::wstring* said = nullptr) {
  const std::string output = (testing_media::scratch("timing_" + name) / "out.avi").string();
  std::mutex lock;
  std::wstring text;
  const DebugSink previous = setDebugSink([&](std::wstring_view t) {
    std::lock_guard guard(lock);
    text += t;
  });
  Clipweave job;
  job.acceptOtherFormats(true);
  job.initialize(files);
  job.renderToAVI(fromUtf8(output), nullptr, nullptr, nullptr, nullptr);
  const combination::Outcome outcome = combination::run(job);
  setDebugSink(previous);
  if (said != nullptr) *said = text;
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1) << toUtf8(text);
  return fixture::decodeMedia(output);
}

// Channel 0 of ffmpeg's own resampling (aresample to 44,100 Hz) of the file from `start` to `end`.
std::vector<std::int16_t> ffmpegSound(const std::string& file, double start, double end, const std::string& name) {
  const auto raw = testing_media::scratch("timing_ref_" + name) / "ref.raw";
  char cut[96];
  std::snprintf(cut, sizeof cut, "-ss %.6f -to %.6f", start, end);
  EXPECT_TRUE(testing_media::ffmpeg(std::string(cut) + " -i " + file +
                                    " -vn -af aresample=44100 -ac 2 -f s16le " + raw.string()));
  std::vector<std::int16_t> stereo(std::filesystem::file_size(raw) / 2);
  std::FILE* in = std::fopen(raw.c_str(), "rb");
  if (in != nullptr) {
    stereo.resize(std::fread(stereo.data(), 2, stereo.size(), in));
    std::fclose(in);
  }
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
  return left;
}

int largestStep(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  int step = 0;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < s.size(); ++i)
    step = std::max(step, std::abs(int(s[i]) - int(s[i - 1])));
  return step;
}

struct SoundCase {
  const char* file;
  double start, end;  // seconds; 0 for the whole file
  double picturesStart = 0;  // the first picture's time in the file, where media time 0 is
};
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.file << " " << c.start << "-" << c.end; }

class CutSound : public ::testing::TestWithParam<SoundCase> {};

// The cut's sound against ffmpeg's conversion of the same cut, sample by sample: a step at a
// decoded frame's end, or at the in-point, or a phase jump after either, shows as a sample
// far from ffmpeg's.
TEST_P(CutSound, MatchesFfmpegsResamplingWithoutStepOrPhaseJump) {
  const SoundCase& c = GetParam();
  const std::string file = testing_media::path(c.file);
  std::string name = c.file;
  name = name.substr(0, name.find('.')) + "_" + std::to_string(int(c.start * 100));
  const fixture::DecodedMedia media = combine({InputFile(fromUtf8(file), c.start, c.end)}, name);
  std::vector<std::int16_t> ours;
  for (std::size_t i = 0; i < media.sound.size(); i += 2) ours.push_back(media.sound[i]);
  const double end = c.end > 0 ? c.end : 1e6;
  const std::vector<std::int16_t> reference = ffmpegSound(file, c.start + c.picturesStart, end + c.picturesStart, name);
  // Up to the end of the shorter sound, and not the last few milliseconds, where one ends
  // in silence and the other in the resampler's tail.
  const std::size_t length = std::min(ours.size(), reference.size()) - 441;
  ASSERT_GT(length, 44100u / 2);
  EXPECT_LE(largestStep(ours, 0, length), largestStep(reference, 0, length) * 3 / 2);
  // Aligned within a millisecond (a container's millisecond timestamps place a cut to half
  // of one either way), then sample by sample over the whole cut.
  const auto distance = [&](int offset, std::size_t from, std::size_t to, std::size_t* at) {
    int farthest = 0;
    for (std::size_t i = from; i < to; ++i)
      if (const int d = std::abs(int(ours[i + std::size_t(44 + offset) - 44]) - int(reference[i])); d > farthest)
        farthest = d, *at = i;
    return farthest;
  };
  std::size_t at = 0;
  int best = 0;
  for (int offset = -44; offset <= 44; ++offset)
    if (distance(offset, 44, 4410, &at) < distance(best, 44, 4410, &at)) best = offset;
  // The tone is at half of full scale: 10 % of it is six degrees of phase.
  EXPECT_LT(distance(best, 44, length - 44, &at), 1638) << "at sample " << at << ", offset " << best;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CutSound,
                         ::testing::Values(SoundCase{"rate_5994.mp4", 0, 0}, SoundCase{"rate_5994.mp4", 1.01, 2.5},
                                           SoundCase{"aac_22050.mp4", 0, 0}, SoundCase{"aac_22050.mp4", 0.77, 2.5},
                                           SoundCase{"film_23976.mkv", 1, 2.5, 0.021}, SoundCase{"h264_aac.mp4", 2.3, 4}));

// The tone of every fixture starts with its first picture; so must the output's sound, to the
// millisecond, whatever the codec's priming or the container's delay before the pictures.
TEST(Sync, SoundStartsWithTheFirstPicture) {
  for (const char* file : {"h264_aac.mp4", "film_23976.mkv", "h264_aac.ts", "vp9_opus.webm", "rate_5994.mp4"}) {
    SCOPED_TRACE(file);
    const fixture::DecodedMedia media =
        combine({InputFile(testing_media::wpath(file), 0, 0)}, std::string("sync_") + file);
    std::size_t onset = 0;
    while (onset * 2 < media.sound.size() && std::abs(media.sound[onset * 2]) < 1000) ++onset;
    EXPECT_LE(onset, 44u);  // a millisecond
  }
}

// An in-point takes the first frame that begins at or after it; frames then follow one by one.
TEST(InPoint, TakesTheFirstFrameAtOrAfterItAtEveryRate) {
  struct Case {
    const char* file;
    double fps;
  } cases[] = {{"film_23976.mkv", 24000.0 / 1001}, {"ntsc_2997.mp4", 30000.0 / 1001},
               {"rate_5994.mp4", 60000.0 / 1001}, {"h264_aac.mp4", 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fixture::DecodedMedia media =
        combine({InputFile(testing_media::wpath(c.file), 1, 2.5)}, std::string("inpoint_") + c.file);
    const int first = int(std::ceil(1.0 * c.fps - 1e-6));
    ASSERT_FALSE(media.frames.empty());
    for (std::size_t k = 0; k < media.frames.size(); ++k)
      ASSERT_EQ(media.frames[k].frame, first + int(k)) << "frame " << k;
  }
}

// A millisecond time base: read as 15 frames a second, every frame once, none black.
TEST(CoarseTimeBase, FifteenFramesASecondEveryFrameOnce) {
  const fixture::DecodedMedia media = combine({InputFile(testing_media::wpath("web_15fps.flv"), 0, 0)}, "flv");
  EXPECT_NEAR(media.framesPerSecond, 15, 1e-4);
  ASSERT_GE(media.frames.size(), 30u);
  for (std::size_t k = 0; k < media.frames.size(); ++k) {
    EXPECT_EQ(media.frames[k].fileId, 3) << "frame " << k;
    EXPECT_EQ(media.frames[k].frame, std::min<int>(int(k), 29)) << "frame " << k;  // the last held
  }
}

// Lengths that containers count from the file's start, not the stream's: a video stream
// starting late is no longer for it, and its last frame is the file's last.
TEST(StatedLength, APictureStreamStartingLateIsAsLongAsItsFrames) {
  const std::string frames = "-f lavfi -i testsrc=size=64x64:rate=";
  const std::string sound = " -f lavfi -i sine=frequency=1000:duration=5 ";
  const struct {
    std::string file;
    double videoSeconds;
  } cases[] = {
      {testing_media::madeWithFfmpeg("ntsc.wmv", frames + "30000/1001:duration=5.005" + sound + "-c:v wmv2 -c:a wmav2"),
       5.005},
      {testing_media::madeWithFfmpeg("film.mkv", frames + "24:duration=5" + sound + "-c:v mpeg4 -c:a libvorbis"), 5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ClipweaveLib::MediaFile file(InputFile(fromUtf8(c.file), 0, 0));
    bool seen = false;
    for (const ClipweaveLib::StreamInformation& stream : file.getStreamsInformation())
      if (stream.mediaType.majortype == MEDIATYPE_Video) {
        seen = true;
        EXPECT_NEAR(double(stream.length) / 1e7, c.videoSeconds, 0.001);
      }
    EXPECT_TRUE(seen);
  }
}

// A later file whose audio stream comes first: its pictures to the video group, its sound to
// the audio group.
TEST(StreamsByKind, ALaterFileOfAnotherStreamOrderGivesEachGroupItsKind) {
  const std::string flv = testing_media::path("web_15fps.flv");
  const fixture::DecodedMedia media =
      combine({InputFile(testing_media::wpath("h264_aac.mp4"), 0, 1), InputFile(fromUtf8(flv), 0, 1)}, "by_kind");
  ASSERT_EQ(media.frames.size(), 50u);  // at the first file's 25 frames a second
  EXPECT_EQ(media.frames[10].fileId, 0);
  EXPECT_EQ(media.frames[40].fileId, 3);
  const auto toneAt = [&](double second) {
    const std::size_t from = std::size_t(second * 44100) * 2;
    return fixture::toneFrequency(media.sound.data() + from, 11025, 2, 44100);
  };
  EXPECT_NEAR(toneAt(0.4), fixture::toneOf(0), 5);
  EXPECT_NEAR(toneAt(1.4), fixture::toneOf(3), 5);
}

// Pictures that end before the sound, or before a file cut short says they would: the last
// picture is held to the file's length, and the user is told once which file and when.
TEST(ShortPictures, TheLastIsHeldAndTheFileNamedWithTheTime) {
  const std::string source = testing_media::path("h264_aac.mp4");
  const std::string shorter = testing_media::madeWithFfmpeg(
      "short_video.mp4", "-t 2 -i " + source + " -i " + source + " -map 0:v -map 1:a -c copy");
  const auto folder = testing_media::scratch("timing_truncated");
  const std::string whole = (folder / "whole.mp4").string(), cut = (folder / "b.mp4").string();
  ASSERT_TRUE(testing_media::ffmpeg("-i " + source + " -c copy -movflags +faststart " + whole));
  std::filesystem::copy_file(whole, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 2);

  struct Case {
    std::string file;
    const char* said;  // after the file's name
  } cases[] = {{shorter, ": pictures end at 2.08 s of 5.02 s; the last one is held\n"},  // at a packet's end
               {cut, ": pictures end at "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::wstring said;
    const fixture::DecodedMedia media = combine({InputFile(fromUtf8(c.file), 0, 0)}, "short", &said);
    ASSERT_GE(media.frames.size(), 125u);
    const int last = media.frames[media.frames.size() / 4].frame;  // before the end, a real frame
    EXPECT_GE(last, 0);
    for (std::size_t k = 0; k < media.frames.size(); ++k)  // never black
      ASSERT_EQ(media.frames[k].fileId, 0) << "frame " << k << " of " << media.frames.size();
    EXPECT_EQ(media.frames.back().frame, media.frames[media.frames.size() - 2].frame);
    const std::wstring line = media::kMediaWarning + fromUtf8(c.file) + fromUtf8(c.said);
    EXPECT_NE(said.find(line), std::wstring::npos) << toUtf8(said);
  }
  // A cut wholly past the last picture but within the file: that picture throughout.
  const fixture::DecodedMedia late = combine({InputFile(fromUtf8(shorter), 3, 4.5)}, "short_late");
  ASSERT_EQ(late.frames.size(), 38u);
  for (const fixture::FrameId& id : late.frames) EXPECT_TRUE(id.fileId == 0 && id.frame == 51) << id.frame;
}

// A DVD's last packet has a decoding time only: its picture follows the one before, and the
// file is not said to be short of pictures.
TEST(TimelessLastPicture, IsNoShortfall) {
  const std::string vob = testing_media::madeWithFfmpeg(
      "timeless_last.vob", "-f lavfi -i testsrc2=size=352x288:rate=25 -t 1 -c:v mpeg2video -b:v 4M -f vob");
  std::wstring said;
  const fixture::DecodedMedia media = combine({InputFile(fromUtf8(vob), 0, 0)}, "timeless_last", &said);
  EXPECT_EQ(media.frames.size(), 25u);  // every picture, the timeless one too
  EXPECT_EQ(said.find(media::kMediaWarning), std::wstring::npos) << toUtf8(said);
}

// A header claiming pictures far larger than its packets hold: no picture decodes, and the
// file is refused before anything is written, not turned into black frames of that size.
TEST(UndecodablePictures, AFileWithNoPictureThatDecodesIsRefused) {
  const auto folder = testing_media::scratch("timing_huge");
  const std::string huge = (folder / "huge.avi").string(), output = (folder / "out.avi").string();
  testing_media::writeLyingHeaderAvi(huge);

  std::wstring said;
  const DebugSink previous = setDebugSink([&](std::wstring_view t) { said += t; });
  Clipweave job;
  job.initialize({InputFile(fromUtf8(huge), 0, 0)});
  std::string message;
  try {
    job.renderToAVI(fromUtf8(output), nullptr, nullptr, nullptr, nullptr);
  } catch (const std::runtime_error& error) {
    message = error.what();
  }
  setDebugSink(previous);
  EXPECT_NE(message.find("ConnectFrontEnd"), std::string::npos) << message;
  EXPECT_NE(message.find("8004022f"), std::string::npos) << message;
  EXPECT_NE(said.find(fromUtf8(huge) + L": no picture of its video decodes"), std::wstring::npos) << toUtf8(said);
  EXPECT_LT(std::filesystem::exists(output) ? std::filesystem::file_size(output) : 0, 1u << 20);
}

}  // namespace
