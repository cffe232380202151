// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include <Clipweave/Clipweave.h>
#include <platform/des/timeline_model.h>

#include "library/raised.h"
#include "platform/timeline_builder.h"
#include "test_media.h"

namespace {

using ClipweaveLib::Group;
using ClipweaveLib::InputFile;
using ClipweaveLib::MediaFile;
using timeline_builder::audioType;
using timeline_builder::videoType;

// Times are counted in units of 100 ns.
constexpr std::int64_t kSecond = 10'000'000;

MediaFile mediaFile(const char* name) { return MediaFile(InputFile(testing_media::wpath(name), 0, 0)); }

// Uses EXPECT because ASSERT needs a void function; a failure here is reported and the test goes
// on.
IAMTimelinePtr newTimeline(double fps) {
  IAMTimelinePtr timeline;
  EXPECT_EQ(timeline.CreateInstance(CLSID_AMTimeline), S_OK);
  EXPECT_EQ(timeline->SetDefaultFPS(fps), S_OK);
  return timeline;
}

// Reads the sources back from the timeline itself, so the tests compare what was really placed and
// not the group's own record. A group that does not exist gives an empty list.
std::vector<des::SourceModel> sourcesOf(IAMTimeline* timeline, std::size_t group = 0) {
  des::TimelineModel model;
  EXPECT_EQ(des::readTimeline(timeline, model), S_OK);
  return group < model.groups.size() ? model.groups[group].sources : std::vector<des::SourceModel>();
}

// Each file starts where the one before stops and takes as long as its media times. The first
// plays 2 s to 5 s and fills 0 to 3 s, the second runs from 3 s for its whole length, and the
// third has no length and sits at the end.
TEST(Group, PlacesFilesBackToBackEachPlayingItsOwnMediaTimes) {
  const IAMTimelinePtr timeline = newTimeline(25);
  Group group(videoType(160, 120, 24), timeline, 25);
  const MediaFile avi = mediaFile("mjpeg_pcm.avi"), mp4 = mediaFile("h264_aac.mp4");
  const std::int64_t whole = mp4.getMaximumStreamLength();
  group.add(avi, 0, 2 * kSecond, 5 * kSecond);
  group.add(mp4, 1, 0, -1);  // a negative end: the end of the longest stream
  group.add(avi, 0, 0, 0);   // an end of 0 is taken as it is

  EXPECT_EQ(group.getCount(), 3);
  EXPECT_EQ(group.getLength(), 3 * kSecond + whole);
  const std::vector<des::SourceModel> sources = sourcesOf(timeline);
  ASSERT_EQ(sources.size(), 3u);
  const struct {
    std::int64_t start, stop, mediaStart, mediaStop;
    long stream;
    std::wstring name;
  } expected[] = {
      {0, 3 * kSecond, 2 * kSecond, 5 * kSecond, 0, avi.getInputFile().filename},
      {3 * kSecond, 3 * kSecond + whole, 0, whole, 1, mp4.getInputFile().filename},
      {3 * kSecond + whole, 3 * kSecond + whole, 0, 0, 0, avi.getInputFile().filename},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sources[i].start, expected[i].start);
    EXPECT_EQ(sources[i].stop, expected[i].stop);
    EXPECT_EQ(sources[i].mediaStart, expected[i].mediaStart);
    EXPECT_EQ(sources[i].mediaStop, expected[i].mediaStop);
    EXPECT_EQ(sources[i].streamNumber, expected[i].stream);
    EXPECT_EQ(sources[i].mediaName, expected[i].name);
  }
  // 3 s at 25 frames a second.
  EXPECT_EQ(group.file(0).getFrameLength(), 75);
  EXPECT_EQ(group.file(1).getFrameLength(), 125);  // 5 s of pictures; the sound's last 15 ms are no frame
  EXPECT_EQ(group.file(2).getFrameLength(), 0);
  EXPECT_EQ(avi.getFrameLength(), 0);  // the caller's file is not touched
}

// At 24 frames a second an end of 833,333 is 1.9999992 frames, which counts as 2 because the times
// are put on the frame grid before counting. In the last case 3300 s times 29.97 is exactly
// 98,901, and a rounding error just below it would lose a frame.
TEST(Group, FrameLengthsAreTheWholeFramesOfTheAdjustedMediaTimes) {
  struct Case {
    double fps;
    std::int64_t start, end;
    std::int32_t frames;
  } cases[] = {
      {25, 0, 4 * kSecond, 100},
      {20, kSecond, 4 * kSecond, 60},
      {25, 190'000, 4 * kSecond + 190'000, 100},  // moved onto the grid first
      {24, 0, 833'333, 2},                        // frames of 416,666.67 units
      {29.97, 0, 33'000'000'000, 98'901},         // exact in floating point only when multiplied first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    Group group(audioType(), newTimeline(c.fps), c.fps);
    group.add(mediaFile("tone.wav"), 0, c.start, c.end);
    EXPECT_EQ(group.file(0).getFrameLength(), c.frames);
    EXPECT_EQ(group.getLength(), c.end - c.start);  // the length uses the times as given
  }
}

TEST(Group, CopiesCopyTheFilesAndShareTheTrack) {
  const IAMTimelinePtr timeline = newTimeline(25);
  Group group(audioType(), timeline, 25);
  const MediaFile wav = mediaFile("tone.wav");
  group.add(wav, 0, 0, kSecond);
  group.add(wav, 0, 0, kSecond);
  Group copy(group);
  Group assigned;
  assigned = group;
  // Assigning a group to itself must keep its files and its length.
  assigned = assigned;
  // Added after both copies were made, so they must stay at two files while the shared track now
  // holds three.
  group.add(wav, 0, 0, kSecond);
  for (Group* g : {&copy, &assigned}) {
    EXPECT_EQ(g->getCount(), 2);
    EXPECT_EQ(g->getLength(), 2 * kSecond);
  }
  // Changes the copy's file only; the original keeps its 25 frames for 1 s.
  copy.file(0).setFrameLength(-5);
  EXPECT_EQ(group.file(0).getFrameLength(), 25);
  EXPECT_EQ(group.getCount(), 3);

  // The copy places on the same track, where its next slot is taken already.
  const raised::Report report = raised::by([&] { copy.add(wav, 0, 0, kSecond); });
  EXPECT_EQ(report.message, raised::step("SrcAdd", "The parameter is incorrect. (0x80070057)"));
  EXPECT_EQ(report.function, "ClipweaveLib::Group::add");
  // The file is stored before the timeline is asked, and a refusal does not take it back; the
  // length grows only after success.
  EXPECT_EQ(copy.getCount(), 3);  // the copy of the file stays
  EXPECT_EQ(copy.getLength(), 2 * kSecond);
  EXPECT_EQ(sourcesOf(timeline).size(), 3u);
}

// The arguments are chosen so that the steps before the named one pass. After the first second, an
// end 5 s before its start gives a stop of -4 s, which SetStartStop refuses. A media start of -1 s
// gives a valid slot from 1 s to 3 s, so only SetMediaTimes objects.
TEST(Group, EachRefusedStepIsRaisedByNameAndKeepsTheFileCopy) {
  struct Case {
    const char* step;
    std::function<void(Group&, const MediaFile&)> action;
    const char* function = "ClipweaveLib::Group::add";
  } cases[] = {
      {"SetStartStop", [](Group& g, const MediaFile& f) { g.add(f, 0, 7 * kSecond, 2 * kSecond); }},
      {"SetStreamNumber", [](Group& g, const MediaFile& f) { g.add(f, -1, 0, kSecond); }},
      {"SetMediaTimes", [](Group& g, const MediaFile& f) { g.add(f, 0, -kSecond, kSecond); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const IAMTimelinePtr timeline = newTimeline(25);
    Group group(audioType(), timeline, 25);
    const MediaFile wav = mediaFile("tone.wav");
    group.add(wav, 0, 0, kSecond);
    const raised::Report report = raised::by([&] { c.action(group, wav); });
    EXPECT_EQ(report.message, raised::step(c.step, "The parameter is incorrect. (0x80070057)"));
    EXPECT_EQ(report.file, "source/Clipweave/Group.cpp");
    EXPECT_EQ(report.function, c.function);
    EXPECT_TRUE(report.hasLine);
    // The good file and the copy of the refused one; the length below counts only the good one.
    EXPECT_EQ(group.getCount(), 2);
    EXPECT_EQ(group.getLength(), kSecond);
  }

  Group group;
  // The timeline does not take this subtype for a group, so the failure comes from initialize,
  // before any file is added.
  CMediaType yuv = videoType(160, 120, 12, MEDIASUBTYPE_I420);
  const raised::Report report = raised::by([&] { group.initialize(yuv, newTimeline(25), 25); });
  EXPECT_EQ(report.message, raised::step("SetMediaType", "The specified media type is invalid. (0x80040200)"));
  EXPECT_EQ(report.function, "ClipweaveLib::Group::initialize");
}

TEST(Group, TimesBeyondAReferenceTimeOrAFrameCountAreRefused) {
  const MediaFile wav = mediaFile("tone.wav");
  Group frames(audioType(), newTimeline(25), 25);
  // 100,000,000 s at 25 frames a second are 2,500,000,000 frames, more than the 2,147,483,647 a
  // 32-bit count holds. The time itself still fits in 64 bits.
  EXPECT_EQ(raised::by([&] { frames.add(wav, 0, 0, 100'000'000 * kSecond); }).message, "out of range 'end'");
  EXPECT_EQ(frames.getLength(), 0);

  Group length(audioType(), newTimeline(25), 0);  // no frame counts at a rate of 0
  // The largest possible length is accepted; any further time would overflow the sum.
  length.add(wav, 0, 0, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(raised::by([&] { length.add(wav, 0, 0, 10); }).message, "out of range 'end'");
  // Here the subtraction overflows: 10 minus the smallest 64-bit value is above the largest one.
  EXPECT_EQ(raised::by([&] { length.add(wav, 0, std::numeric_limits<std::int64_t>::min(), 10); }).message,
            "out of range 'end'");
  EXPECT_EQ(length.getLength(), std::numeric_limits<std::int64_t>::max());
}

TEST(Group, FileOutOfRangeIsRefused) {
  Group group(audioType(), newTimeline(25), 25);
  // In an empty group even index 0 is out of range.
  for (int index : {-1, 0}) {
    const raised::Report report = raised::by([&] { group.file(index); });
    EXPECT_EQ(report.message, "out of range 'xFile'");
    EXPECT_EQ(report.function, "ClipweaveLib::Group::file");
  }
  group.add(mediaFile("tone.wav"), 0, 0, kSecond);
  EXPECT_NO_THROW(group.file(0));
  EXPECT_EQ(raised::by([&] { group.file(1); }).message, "out of range 'xFile'");
}

TEST(Group, WithoutATimelineAddRaisesTheComErrorAndClearForgetsEverything) {
  Group group;
  // Clearing a group that was never initialized is allowed and leaves it empty.
  group.clear();
  EXPECT_EQ(group.getCount(), 0);
  EXPECT_EQ(group.getLength(), 0);
  const MediaFile wav = mediaFile("tone.wav");
  try {
    // There is no track to place on, and the call through the null smart pointer raises E_POINTER.
    // The file was copied before that, hence the count of 1 below.
    group.add(wav, 0, 0, kSecond);
    ADD_FAILURE() << "no throw";
  } catch (const _com_error& error) {
    EXPECT_EQ(error.Error(), E_POINTER);
  }
  EXPECT_EQ(group.getCount(), 1);

  const IAMTimelinePtr timeline = newTimeline(25);
  group.initialize(audioType(), timeline, 25);
  group.add(wav, 0, 0, kSecond);
  group.clear();
  EXPECT_EQ(group.getCount(), 0);
  EXPECT_EQ(group.getLength(), 0);
  // clear lets go of the track too, so the group must be initialized again before it can take
  // files.
  EXPECT_THROW(group.add(wav, 0, 0, kSecond), _com_error);
  EXPECT_EQ(sourcesOf(timeline).size(), 1u);  // the timeline keeps what was placed
}

}  // namespace
