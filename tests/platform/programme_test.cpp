// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <platform/media/programme.h>
#include <platform/media/video_lookahead.h>

#include "fixture.h"
#include "test_media.h"

namespace {

using media::Clip;

constexpr REFERENCE_TIME kSecond = 10'000'000;

// The four cuts of the standard combination: 3 s, 2 s, 3 s and 1 s back to back.
std::vector<Clip> fourCuts() {
  struct Cut {
    const char* file;
    double from, to;
  } cuts[] = {{"h264_aac.mp4", 1, 4}, {"vp9_opus.webm", 0, 2}, {"mjpeg_pcm.avi", 2, 5}, {"h264_aac.ts", 0, 1}};
  std::vector<Clip> clips;
  REFERENCE_TIME at = 0;
  for (const Cut& cut : cuts) {
    const REFERENCE_TIME length = REFERENCE_TIME((cut.to - cut.from) * kSecond);
    clips.push_back({testing_media::wpath(cut.file), 0, at, at + length, REFERENCE_TIME(cut.from * kSecond),
                     REFERENCE_TIME(cut.to * kSecond)});
    at += length;
  }
  return clips;
}

// Twelve cuts of five frames, back and forth over two files, most far from a key frame.
struct Cut {
  const char* file;
  int fileId;
  int firstFrame;
};
const Cut kScattered[] = {{"h264_aac.mp4", 0, 90}, {"mjpeg_pcm.avi", 2, 120}, {"h264_aac.mp4", 0, 10},
                          {"mjpeg_pcm.avi", 2, 20},  {"h264_aac.mp4", 0, 60},   {"mjpeg_pcm.avi", 2, 75},
                          {"h264_aac.mp4", 0, 30},  {"mjpeg_pcm.avi", 2, 5},   {"h264_aac.mp4", 0, 110},
                          {"mjpeg_pcm.avi", 2, 140}, {"h264_aac.mp4", 0, 0},    {"mjpeg_pcm.avi", 2, 40}};
constexpr int kCutFrames = 5;
constexpr REFERENCE_TIME kFrame = kSecond / 25;

std::vector<Clip> scatteredCuts() {
  std::vector<Clip> clips;
  REFERENCE_TIME at = 0;
  for (const Cut& cut : kScattered) {
    const REFERENCE_TIME from = cut.firstFrame * kFrame;
    clips.push_back({testing_media::wpath(cut.file), 0, at, at + kCutFrames * kFrame, from, from + kCutFrames * kFrame});
    at += kCutFrames * kFrame;
  }
  return clips;
}

TEST(FrameGrid, TilesTheProgrammeWithoutLosingASample) {
  const media::FrameGrid grid(30, 10 * kSecond);
  EXPECT_EQ(grid.count(), 300);
  EXPECT_EQ(grid.start(1), 333333);
  EXPECT_EQ(grid.start(2), 666667);
  std::int64_t total = 0;
  for (long k = 0; k < grid.count(); ++k)
    total += media::FrameGrid::samplesBefore(grid.start(k + 1), 44100) - media::FrameGrid::samplesBefore(grid.start(k), 44100);
  EXPECT_EQ(total, 441000);
  EXPECT_EQ(media::FrameGrid(25, 9 * kSecond).count(), 225);
  EXPECT_EQ(media::FrameGrid(25, 9 * kSecond + 1).count(), 226);
  // 29.97 frames a second: frame k starts at k × 1001/30000 s.
  const media::FrameGrid ntsc(30000.0 / 1001, 40'040'000);
  EXPECT_EQ(ntsc.count(), 120);
  EXPECT_EQ(ntsc.start(1), 333667);
  EXPECT_EQ(ntsc.start(3), 1'001'000);
  EXPECT_EQ(ntsc.start(120), 40'040'000);
}

// A sought place starts the frame whose period holds it, on the grid's own rounding.
TEST(FrameGrid, FrameAtFindsThePeriodThatHoldsATime) {
  for (const double fps : {25.0, 30000.0 / 1001, 24000.0 / 1001, 60.0}) {
    const media::FrameGrid grid(fps, 20 * kSecond);
    for (long k = 0; k < grid.count(); ++k) {
      ASSERT_EQ(grid.frameAt(grid.start(k)), k) << fps << " fps, frame " << k;
      ASSERT_EQ(grid.frameAt(grid.start(k + 1) - 1), k) << fps << " fps, frame " << k;
    }
    EXPECT_EQ(grid.frameAt(-kSecond), 0);
    EXPECT_EQ(grid.frameAt(grid.start(grid.count())), grid.count()) << "from the last period's end: nothing to play";
    EXPECT_EQ(grid.frameAt(99 * kSecond), grid.count());
  }
}

TEST(VideoProgramme, EachFrameIsTheSourceFrameThatBelongsThereUpright) {
  media::VideoProgramme programme(fourCuts(), media::PictureFormat{160, 120, 24}, 25, 9 * kSecond);
  ASSERT_EQ(programme.grid().count(), 225);
  std::vector<std::uint8_t> picture(std::size_t(programme.format().size()));
  for (long k = 0; k < programme.grid().count(); ++k) {
    ASSERT_EQ(programme.draw(k, picture.data()), S_OK) << k;
    fixture::FrameId expected;
    if (k < 75) expected = {0, int(25 + k)};
    else if (k < 125) expected = {1, int(k - 75)};
    else if (k < 200) expected = {2, int(50 + k - 125)};
    else expected = {3, int(k - 200)};
    const fixture::FrameId id = fixture::readFrameId(picture.data(), 160, 120, programme.format().stride(), true);
    EXPECT_EQ(id.fileId, expected.fileId) << "frame " << k;
    EXPECT_EQ(id.frame, expected.frame) << "frame " << k;
  }
}

// However the look-ahead is bounded, and with frames passed over as a player late for them
// would, every frame is the one that belongs there.
TEST(VideoLookahead, ShortCutsBackAndForthComeOutFrameExact) {
  struct Case {
    const char* name;
    media::VideoLookahead::Options options;
    long step;  // 1: every frame; more: frames passed over
  };
  media::VideoLookahead::Options tiny, one, preview;
  tiny.memoryBudget = 1, tiny.workers = 3;  // nothing but the piece due may run
  one.workers = 1;
  preview.realTime = true;
  const Case cases[] = {{"default", {}, 1}, {"tiny budget", tiny, 1}, {"one worker", one, 1},
                        {"real time", preview, 1}, {"passing over", {}, 3}, {"real time passing over", preview, 4}};
  const media::PictureFormat format{160, 120, 24};
  const media::FrameGrid grid(25, std::size(kScattered) * kCutFrames * kFrame);
  for (const Case& c : cases) {
    media::VideoLookahead ahead(scatteredCuts(), grid, format, c.options);
    std::vector<std::uint8_t> picture(std::size_t(format.size()));
    for (long k = 0; k < grid.count(); k += c.step) {
      ASSERT_EQ(ahead.draw(k, picture.data()), S_OK) << c.name << ", frame " << k;
      const Cut& cut = kScattered[k / kCutFrames];
      const fixture::FrameId id = fixture::readFrameId(picture.data(), 160, 120, format.stride(), true);
      EXPECT_EQ(id.fileId, cut.fileId) << c.name << ", frame " << k;
      EXPECT_EQ(id.frame, cut.firstFrame + k % kCutFrames) << c.name << ", frame " << k;
    }
  }
}

// Frame k of a grid at the source's own rate shows source frame k, for rates of N × 1000/1001
// too; where a variable-rate source has dropped a frame, the one before it stays on screen.
TEST(VideoProgramme, FractionalAndVariableRatesLoseNoFrame) {
  struct Case {
    const char* file;
    double fps;
    REFERENCE_TIME length;
    long frames;
    int dropEvery;
  } cases[] = {
      {"ntsc_2997.mp4", 30000.0 / 1001, 40'040'000, 120, 0},
      {"film_23976.mkv", 24000.0 / 1001, 30'030'000, 72, 0},
      {"dropped_frames.mp4", 25, 6 * kSecond, 150, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    media::VideoProgramme programme({{testing_media::wpath(c.file), 0, 0, c.length, 0, c.length}},
                                    media::PictureFormat{160, 120, 24}, c.fps, c.length);
    ASSERT_EQ(programme.grid().count(), c.frames);
    std::vector<std::uint8_t> picture(std::size_t(programme.format().size()));
    for (long k = 0; k < c.frames; ++k) {
      ASSERT_EQ(programme.draw(k, picture.data()), S_OK) << k;
      const bool dropped = c.dropEvery > 0 && k % c.dropEvery == c.dropEvery - 1;
      const fixture::FrameId id = fixture::readFrameId(picture.data(), 160, 120, programme.format().stride(), true);
      EXPECT_EQ(id.frame, dropped ? k - 1 : k) << "frame " << k;
    }
  }
}

// Cancelled from another thread while the streaming thread may be waiting for a picture: the
// wait ends, later draws fail, and the workers are gone when the look-ahead is.
TEST(VideoLookahead, CancelEndsAWaitAndStopsTheWorkers) {
  const media::PictureFormat format{160, 120, 24};
  const media::FrameGrid grid(25, std::size(kScattered) * kCutFrames * kFrame);
  for (long at : {0L, 7L, 33L}) {
    media::VideoLookahead ahead(scatteredCuts(), grid, format, {});
    std::vector<std::uint8_t> picture(std::size_t(format.size()));
    HRESULT drawn = S_OK;
    std::thread streaming([&] { drawn = ahead.draw(at, picture.data()); });
    ahead.cancel();
    streaming.join();
    EXPECT_TRUE(drawn == S_OK || drawn == VFW_E_WRONG_STATE) << std::hex << drawn;
    EXPECT_EQ(ahead.draw(at + 1, picture.data()), VFW_E_WRONG_STATE);
  }
}

TEST(VideoProgramme, BlackWhereNoClipHasMediaAndLetterboxedShapes) {
  // A 2 s slot for 1 s of video at 3 s of a 2 s file: nothing there.
  std::vector<Clip> clips{{testing_media::wpath("video_only.avi"), 0, kSecond, 2 * kSecond, 3 * kSecond, 4 * kSecond}};
  media::VideoProgramme programme(clips, media::PictureFormat{320, 120, 24}, 25, 3 * kSecond);
  std::vector<std::uint8_t> picture(std::size_t(programme.format().size()), 0xAB);
  for (long k : {0L, 30L, 60L}) {
    ASSERT_EQ(programme.draw(k, picture.data()), S_OK);
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 0), long(picture.size())) << k;
  }
  // A 160x120 picture in a 320x120 frame keeps its shape: black columns either side.
  std::vector<Clip> wide{{testing_media::wpath("video_only.avi"), 0, 0, kSecond, 0, kSecond}};
  media::VideoProgramme letterboxed(wide, media::PictureFormat{320, 120, 24}, 25, kSecond);
  ASSERT_EQ(letterboxed.draw(0, picture.data()), S_OK);
  EXPECT_EQ(picture[3 * 10], 0);                      // left border
  EXPECT_GT(picture[3 * 160 + 120 * 0], 20);          // the picture's grey, bottom row
}

TEST(AudioProgramme, EachFilesToneSitsInItsSlot) {
  media::AudioProgramme programme(fourCuts(), media::SoundFormat{44100, 2}, 25, 9 * kSecond);
  std::vector<std::int16_t> all;
  for (long k = 0; k < programme.grid().count(); ++k) {
    EXPECT_EQ(programme.samplesIn(k), 1764);
    std::vector<std::int16_t> chunk(std::size_t(programme.samplesIn(k)) * 2);
    ASSERT_EQ(programme.fill(k, chunk.data()), S_OK) << k;
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  ASSERT_EQ(all.size(), 9u * 44100 * 2);
  const double slots[][2] = {{0, 3}, {3, 5}, {5, 8}, {8, 9}};
  const int files[] = {0, 1, 2, 3};
  for (int i = 0; i < 4; ++i) {
    // 20 ms windows just after each cut (past an AAC encoder's start-up), in the middle and
    // just before the next cut.
    for (double at : {slots[i][0] + 0.03, (slots[i][0] + slots[i][1]) / 2, slots[i][1] - 0.025}) {
      const int first = int(at * 44100);
      const double tone = fixture::toneFrequency(all.data() + 2 * first, 882, 2, 44100);
      EXPECT_NEAR(tone, fixture::toneOf(files[i]), 60) << "slot " << i << " at " << at;
    }
  }
}

TEST(AudioProgramme, SilenceWhereTheSourceHasNoSound) {
  std::vector<Clip> clips{{testing_media::wpath("tone.wav"), 0, 0, 3 * kSecond, 1 * kSecond, 4 * kSecond}};
  media::AudioProgramme programme(clips, media::SoundFormat{44100, 2}, 25, 3 * kSecond);
  std::vector<std::int16_t> chunk(1764 * 2);
  std::int64_t loud = 0, quiet = 0;
  for (long k = 0; k < programme.grid().count(); ++k) {
    ASSERT_EQ(programme.fill(k, chunk.data()), S_OK);
    const bool silent = std::all_of(chunk.begin(), chunk.end(), [](std::int16_t s) { return s == 0; });
    (silent ? quiet : loud) += 1;
  }
  EXPECT_EQ(loud, 25);  // the file's last second
  EXPECT_EQ(quiet, 50);
}

TEST(AudioProgramme, CutsAreSampleAccurate) {
  // PCM at the group's rate passes unchanged: the slot starts with the sample at 0.5 s.
  const REFERENCE_TIME half = kSecond / 2;
  std::vector<Clip> clips{{testing_media::wpath("tone.wav"), 0, 0, kSecond, half, half + kSecond}};
  media::AudioProgramme programme(clips, media::SoundFormat{44100, 2}, 25, kSecond);
  std::vector<std::int16_t> chunk(1764 * 2);
  ASSERT_EQ(programme.fill(0, chunk.data()), S_OK);
  for (int i = 0; i < 1764; ++i) {
    const double t = double(22050 + i) / 44100;
    const auto expected = std::int16_t(0.5 * std::sin(2 * M_PI * fixture::toneOf(2) * t) * 32767);
    ASSERT_NEAR(chunk[std::size_t(2 * i)], expected, 1) << i;
  }
}

// Cuts that go back to a place of a file already read, and to its start, are as exact as the
// first: the file's one reader seeks and its resampler forgets where it was.
TEST(AudioProgramme, CutsBackAndForthInOneFileAreSampleAccurate) {
  const double froms[] = {0.5, 0.1, 0.5, 0.0, 1.2};
  const REFERENCE_TIME length = kSecond / 5;
  std::vector<Clip> clips;
  for (std::size_t i = 0; i < std::size(froms); ++i) {
    const REFERENCE_TIME from = REFERENCE_TIME(froms[i] * kSecond), at = REFERENCE_TIME(i) * length;
    clips.push_back({testing_media::wpath("tone.wav"), 0, at, at + length, from, from + length});
  }
  media::AudioProgramme programme(clips, media::SoundFormat{44100, 2}, 25, REFERENCE_TIME(std::size(froms)) * length);
  std::vector<std::int16_t> all;
  for (long k = 0; k < programme.grid().count(); ++k) {
    std::vector<std::int16_t> chunk(std::size_t(programme.samplesIn(k)) * 2);
    ASSERT_EQ(programme.fill(k, chunk.data()), S_OK) << k;
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  ASSERT_EQ(all.size(), std::size(froms) * 8820 * 2);
  for (std::size_t cut = 0; cut < std::size(froms); ++cut)
    for (int i = 0; i < 8820; ++i) {
      const double t = froms[cut] + double(i) / 44100;
      const auto expected = std::int16_t(0.5 * std::sin(2 * M_PI * fixture::toneOf(2) * t) * 32767);
      ASSERT_NEAR(all[2 * (cut * 8820 + std::size_t(i))], expected, 1) << "cut " << cut << ", sample " << i;
    }
}

TEST(Programme, AMissingSourceFailsWithItsReason) {
  const Clip missing{testing_media::wpath("gone.mp4"), 0, 0, kSecond, 0, kSecond};
  EXPECT_EQ(media::checkClip(missing, true), HRESULT_FILE_NOT_FOUND);
  const Clip noVideo{testing_media::wpath("tone.wav"), 0, 0, kSecond, 0, kSecond};
  EXPECT_EQ(media::checkClip(noVideo, true), VFW_E_NOT_FOUND);
  media::VideoProgramme programme({missing}, media::PictureFormat{16, 16, 24}, 25, kSecond);
  std::vector<std::uint8_t> picture(std::size_t(programme.format().size()));
  EXPECT_EQ(programme.draw(0, picture.data()), HRESULT_FILE_NOT_FOUND);
}

}  // namespace
