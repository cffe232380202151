// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <platform/baseclasses/baseclasses.h>
#include <platform/com/com.h>
#include <platform/des/timeline.h>
#include <platform/des/timeline_model.h>

#include "platform/timeline_builder.h"

namespace {

using timeline_builder::audioType;
using timeline_builder::Builder;
using timeline_builder::videoType;

// Tests the timeline objects through their COM interfaces and through the plain model that
// des::readTimeline fills from them. The tests build trees of groups, tracks and sources with
// Builder, change or misuse them, and check the returned results, the reports that reach a
// RecordingLog, or the model. Times are in units of 100 ns, so 10,000,000 is one second. Order
// matters for rates: a group takes the default in force when it is made, so SetDefaultFPS has to
// come before the group it is meant for.
TEST(Timeline, ModelKeepsGroupsInOrderAndSourcesInTimelineOrder) {
  Builder b;
  ASSERT_EQ(b.timeline->SetDefaultFPS(30), S_OK);
  IAMTimelineObjPtr video = b.group(videoType(320, 240, 24));
  ASSERT_EQ(b.timeline->SetDefaultFPS(25), S_OK);
  IAMTimelineObjPtr audio = b.group(audioType());
  IAMTimelineObjPtr track = b.track(video);
  // Added out of order; read back by start.
  b.source(track, 10'000'000, 20'000'000, L"b.avi", 0, 5'000'000, 15'000'000);
  b.source(track, 0, 10'000'000, L"a.avi", 1, 0, 10'000'000);
  b.source(b.track(audio), 0, 35'000'000, L"c.wav", 2, 1'000'000, 36'000'000);
  ASSERT_EQ(IAMTimelineGroupPtr(audio)->SetPreviewMode(TRUE), S_OK);

  des::TimelineModel model;
  ASSERT_EQ(des::readTimeline(b.timeline, model), S_OK);
  EXPECT_EQ(model.defaultFps, 25);
  // The group that ends last decides: the audio runs to 35,000,000, the video only to 20,000,000.
  EXPECT_EQ(model.duration, 35'000'000);
  ASSERT_EQ(model.groups.size(), 2u);
  const des::GroupModel& v = model.groups[0];
  EXPECT_EQ(v.mediaType, videoType(320, 240, 24));
  EXPECT_EQ(v.outputFps, 30);  // the default when the group was made
  EXPECT_FALSE(v.previewMode);
  EXPECT_EQ(v.trackCount, 1);
  ASSERT_EQ(v.sources.size(), 2u);
  EXPECT_EQ(v.sources[0].mediaName, L"a.avi");
  EXPECT_EQ(v.sources[0].streamNumber, 1);
  EXPECT_EQ(v.sources[1].mediaName, L"b.avi");
  EXPECT_EQ(v.sources[1].start, 10'000'000);
  EXPECT_EQ(v.sources[1].stop, 20'000'000);
  EXPECT_EQ(v.sources[1].mediaStart, 5'000'000);
  EXPECT_EQ(v.sources[1].mediaStop, 15'000'000);
  const des::GroupModel& a = model.groups[1];
  EXPECT_EQ(a.mediaType, audioType());
  EXPECT_EQ(a.outputFps, 25);
  EXPECT_TRUE(a.previewMode);
  ASSERT_EQ(a.sources.size(), 1u);
  EXPECT_EQ(a.sources[0].mediaStop, 36'000'000);

  // Starting from -1 shows that the zero read below was really written by GetStartStop.
  REFERENCE_TIME start = -1, stop = -1;
  ASSERT_EQ(video->GetStartStop(&start, &stop), S_OK);
  EXPECT_EQ(start, 0);
  // The group ends where its own last source ends; the longer audio group has no say in it.
  EXPECT_EQ(stop, 20'000'000);
  EXPECT_EQ(video->SetStartStop(0, 1), E_NOTIMPL);  // a group spans what it holds
}

TEST(Timeline, MovingAPlacedSourceKeepsTheOrderAndRefusesOverlaps) {
  Builder b;
  IAMTimelineObjPtr track = b.track(b.group(videoType(8, 8, 24)));
  IAMTimelineObjPtr first = b.source(track, 0, 10, L"first", 0, 0, 10);
  b.source(track, 10, 20, L"second", 0, 0, 10);
  // 15 to 25 would share 15 to 20 with the second source, so the move is refused.
  EXPECT_EQ(first->SetStartStop(15, 25), E_INVALIDARG);
  // This jumps over the second source, which changes the order on the track. The next move goes
  // back to 20, exactly where the second one stops; touching edges do not count as an overlap.
  ASSERT_EQ(first->SetStartStop(30, 40), S_OK);
  ASSERT_EQ(first->SetStartStop(20, 20), S_OK);  // empty, at the other's edge

  IAMTimelineObjPtr at0;
  // Index 0 follows the current start times, not the order of adding: the second source starts at
  // 10, the moved one at 20.
  ASSERT_EQ(IAMTimelineTrackPtr(track)->GetSource(&at0, 0), S_OK);
  _bstr_t name;
  ASSERT_EQ(IAMTimelineSrcPtr(at0)->GetMediaName(name.GetAddress()), S_OK);
  EXPECT_EQ(name.str(), L"second");
}

// Records every report of the error log.
class RecordingLog final : public CUnknown, public IAMErrorLog {
 public:
  RecordingLog() : CUnknown(L"RecordingLog", nullptr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // The cast selects the IAMErrorLog base, whose function table the caller expects behind this
    // pointer. Other interfaces are left to CUnknown.
    if (iid == IID_IAMErrorLog) return GetInterface(static_cast<IAMErrorLog*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP LogError(long, BSTR, long errorCode, HRESULT result, VARIANT* extra) override {
    codes.push_back(errorCode);
    results.push_back(result);
    // An extra value that is missing or is not a string is recorded as an empty name. Something is
    // pushed in either case, so the three vectors keep the same length and one index means the
    // same report in each of them.
    names.push_back(extra != nullptr && extra->vt == VT_BSTR ? std::wstring(extra->bstrVal) : L"");
    return S_OK;
  }
  std::vector<long> codes;
  std::vector<HRESULT> results;
  std::vector<std::wstring> names;
};

// Every case gets a fresh timeline with its own log. The call must return the expected result and
// cause exactly one report with the matching code; the model is then read to show that the refused
// value left no trace.
TEST(Timeline, ValuesThatMakeNoSenseAreRefusedReportedAndNotStored) {
  struct Case {
    const char* what;
    std::function<HRESULT(Builder&)> call;
    HRESULT result;
    long code;
  };
  // The starting point for the cases that need a placed source. The checks on the model at the end
  // depend on these numbers: 0 to 10 on the timeline, media stop 10 and stream 2 under the name
  // s.avi.
  const auto source = [](Builder& b) { return b.source(b.track(b.group(videoType(8, 8, 24))), 0, 10, L"s.avi", 2, 0, 10); };
  const Case cases[] = {
      {"negative start", [&](Builder& b) { return source(b)->SetStartStop(-1, 10); }, E_INVALIDARG, DEX_ERROR_NEGATIVE_TIME},
      {"stop before start", [&](Builder& b) { return source(b)->SetStartStop(5, 4); }, E_INVALIDARG, DEX_ERROR_STOP_BEFORE_START},
      {"negative media time", [&](Builder& b) { return IAMTimelineSrcPtr(source(b))->SetMediaTimes(-1, 5); }, E_INVALIDARG,
       DEX_ERROR_NEGATIVE_TIME},
      {"media stop before start", [&](Builder& b) { return IAMTimelineSrcPtr(source(b))->SetMediaTimes(7, 2); },
       E_INVALIDARG, DEX_ERROR_STOP_BEFORE_START},
      {"negative stream", [&](Builder& b) { return IAMTimelineSrcPtr(source(b))->SetStreamNumber(-1); }, E_INVALIDARG,
       DEX_ERROR_NEGATIVE_STREAM},
      {"fix a stop before its start",
       [&](Builder& b) {
         REFERENCE_TIME start = 9, stop = 3;
         return IAMTimelineSrcPtr(source(b))->FixMediaTimes(&start, &stop);
       },
       E_INVALIDARG, DEX_ERROR_STOP_BEFORE_START},
      {"zero rate", [](Builder& b) { return b.timeline->SetDefaultFPS(0); }, E_INVALIDARG, DEX_ERROR_INVALID_FRAME_RATE},
      {"negative rate", [](Builder& b) { return b.timeline->SetDefaultFPS(-25); }, E_INVALIDARG, DEX_ERROR_INVALID_FRAME_RATE},
      {"rate not a number", [](Builder& b) { return b.timeline->SetDefaultFPS(std::nan("")); }, E_INVALIDARG,
       DEX_ERROR_INVALID_FRAME_RATE},
      {"infinite rate", [](Builder& b) { return b.timeline->SetDefaultFPS(INFINITY); }, E_INVALIDARG,
       DEX_ERROR_INVALID_FRAME_RATE},
      {"frames shorter than a unit", [](Builder& b) { return b.timeline->SetDefaultFPS(2e7); }, E_INVALIDARG,
       DEX_ERROR_INVALID_FRAME_RATE},
      {"YUV group", [](Builder& b) { return b.setType(b.node(TIMELINE_MAJOR_TYPE_GROUP), videoType(8, 8, 12, MEDIASUBTYPE_I420)); },
       VFW_E_INVALIDMEDIATYPE, DEX_ERROR_INVALID_MEDIA_TYPE},
      {"bit count against subtype",
       [](Builder& b) { return b.setType(b.node(TIMELINE_MAJOR_TYPE_GROUP), videoType(8, 8, 32)); }, VFW_E_INVALIDMEDIATYPE,
       DEX_ERROR_INVALID_MEDIA_TYPE},
      {"empty picture", [](Builder& b) { return b.setType(b.node(TIMELINE_MAJOR_TYPE_GROUP), videoType(0, 8, 24)); },
       VFW_E_INVALIDMEDIATYPE, DEX_ERROR_INVALID_MEDIA_TYPE},
      {"compressed sound",
       [](Builder& b) {
         CMediaType type = audioType();
         // Only the subtype changes and the format block still says PCM, so the subtype alone must
         // be enough for a refusal.
         type.SetSubtype(&MEDIASUBTYPE_MSADPCM);
         return b.setType(b.node(TIMELINE_MAJOR_TYPE_GROUP), type);
       },
       VFW_E_INVALIDMEDIATYPE, DEX_ERROR_INVALID_MEDIA_TYPE},
      {"group without a type", [](Builder& b) { return b.timeline->AddGroup(b.node(TIMELINE_MAJOR_TYPE_GROUP)); },
       VFW_E_INVALIDMEDIATYPE, DEX_ERROR_INVALID_MEDIA_TYPE},
      {"group added twice",
       [](Builder& b) {
         IAMTimelineObjPtr group = b.group(audioType());
         return b.timeline->AddGroup(group);
       },
       E_INVALIDARG, DEX_ERROR_INVALID_NODE},
      {"track as a group", [](Builder& b) { return b.timeline->AddGroup(b.node(TIMELINE_MAJOR_TYPE_TRACK)); }, E_INVALIDARG,
       DEX_ERROR_INVALID_NODE},
      {"group of another timeline",
       [](Builder& b) {
         Builder other;
         IAMTimelineObjPtr group = other.node(TIMELINE_MAJOR_TYPE_GROUP);
         // With a valid type set, the only thing wrong with this group is the timeline it comes
         // from.
         other.setType(group, audioType());
         return b.timeline->AddGroup(group);
       },
       E_INVALIDARG, DEX_ERROR_INVALID_NODE},
      {"source on two tracks",
       [&](Builder& b) { return IAMTimelineTrackPtr(b.track(b.group(audioType())))->SrcAdd(source(b)); }, E_INVALIDARG,
       DEX_ERROR_INVALID_NODE},
      {"source over another",
       [&](Builder& b) {
         IAMTimelineObjPtr track = b.track(b.group(audioType()));
         b.source(track, 0, 10, L"a", 0, 0, 10);
         IAMTimelineObjPtr late = b.node(TIMELINE_MAJOR_TYPE_SOURCE);
         // Accepted without a report while the node is on no track. The clash with the source at 0
         // to 10, over 9 to 10, only comes up when SrcAdd places it.
         late->SetStartStop(9, 12);
         return IAMTimelineTrackPtr(track)->SrcAdd(late);
       },
       E_INVALIDARG, DEX_ERROR_OVERLAP},
      {"track priority beyond the end",
       [](Builder& b) { return IAMTimelineCompPtr(b.group(audioType()))->VTrackInsBefore(b.node(TIMELINE_MAJOR_TYPE_TRACK), 1); },
       E_INVALIDARG, DEX_ERROR_INVALID_NODE},
      {"unknown node kind",
       [](Builder& b) {
         IAMTimelineObjPtr node;
         return b.timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE(1));
       },
       E_INVALIDARG, DEX_ERROR_INVALID_NODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Builder b;
    auto* log = new RecordingLog;
    // This pointer holds the reference that keeps the log alive; the raw pointer beside it is only
    // for reading the recorded vectors.
    IAMErrorLogPtr logFace(log);
    // Installed before the call runs, so reports from the building steps inside the call would be
    // counted as well.
    ASSERT_EQ(IAMSetErrorLogPtr(b.timeline)->put_ErrorLog(logFace), S_OK);
    EXPECT_EQ(c.call(b), c.result);
    // Exactly one: the steps that succeed on the way must stay silent, and the refused one must
    // not report twice. ASSERT stops here, before an empty vector could be indexed.
    ASSERT_EQ(log->codes.size(), 1u);
    EXPECT_EQ(log->codes[0], c.code);
    EXPECT_EQ(log->results[0], c.result);

    // Nothing refused was stored.
    des::TimelineModel model;
    ASSERT_EQ(des::readTimeline(b.timeline, model), S_OK);
    // A new timeline starts at 25, so this shows that none of the refused rates replaced it.
    EXPECT_EQ(model.defaultFps, 25);
    for (const des::GroupModel& group : model.groups)
      for (const des::SourceModel& s : group.sources) {
        EXPECT_EQ(s.start, 0);
        EXPECT_EQ(s.stop, 10);
        EXPECT_EQ(s.mediaStop, 10);
        // Two kinds of source can turn up here: s.avi with stream 2 from the helper, and the one
        // named a, with stream 0, from the overlap case.
        EXPECT_EQ(s.streamNumber, s.mediaName == L"s.avi" ? 2 : 0);
      }
  }
}

TEST(Timeline, ReportsNameTheSourceConcerned) {
  Builder b;
  auto* log = new RecordingLog;
  IAMErrorLogPtr logFace(log);
  IAMSetErrorLogPtr(b.timeline)->put_ErrorLog(logFace);
  IAMTimelineObjPtr source = b.node(TIMELINE_MAJOR_TYPE_SOURCE);
  EXPECT_EQ(source->SetStartStop(3, 1), E_INVALIDARG);  // no name yet
  IAMTimelineSrcPtr(source)->SetMediaName(_bstr_t(L"clip & co.avi"));
  EXPECT_EQ(IAMTimelineSrcPtr(source)->SetStreamNumber(-2), E_INVALIDARG);
  // One entry for each refusal, in order; setting the name in between reports nothing. The first
  // is empty because the source had no name then, and RecordingLog also gives an empty string when
  // no string is passed.
  EXPECT_EQ(log->names, (std::vector<std::wstring>{L"", L"clip & co.avi"}));

  IAMErrorLogPtr installed;
  ASSERT_EQ(IAMSetErrorLogPtr(b.timeline)->get_ErrorLog(&installed), S_OK);
  EXPECT_EQ(installed, logFace);
}

// The frame counts the library derives from fixed times, (stop - start) * fps / 10^7 truncated,
// must be the whole frames between the two grid points, whatever the rate.
TEST(Timeline, FixedMediaTimesHoldWholeFramesOfTheGroupsGrid) {
  // The row at 24 frames a second shows why rounding to the nearest unit is not enough. Two frames
  // last 833,333.33 units. A stop of 833,333 gives 833,333 * 24 / 10^7 = 1.9999992, which
  // truncates to 1 frame; 833,334 gives 2.0000016 and so 2.
  struct Case {
    double fps;
    REFERENCE_TIME start, stop, fixedStart, fixedStop;
  } cases[] = {
      {25, 0, 40'000'000, 0, 40'000'000},
      {25, 10'000'000, 40'000'000, 10'000'000, 40'000'000},
      {25, 190'000, 610'000, 0, 800'000},        // 0.475 frames to 0, 1.525 to 2
      {25, 200'000, 1'000'000, 400'000, 1'200'000},  // halves go up
      {24, 0, 833'333, 0, 833'334},              // 2 frames of 416,666.67
      {30, 333'333, 1'000'000, 333'333, 1'000'000},
      {30, 7, 7, 0, 0},
  };
  for (const Case& c : cases) {
    Builder b;
    // Has to come before the group is made, since the group keeps the rate it finds then.
    ASSERT_EQ(b.timeline->SetDefaultFPS(c.fps), S_OK);
    // The media start of 3 differs from every fixed start in the table, so a result written back
    // into the source would show in the last check.
    IAMTimelineObjPtr source = b.source(b.track(b.group(audioType())), 0, 50, L"x", 0, 3, 50);
    REFERENCE_TIME start = c.start, stop = c.stop;
    ASSERT_EQ(IAMTimelineSrcPtr(source)->FixMediaTimes(&start, &stop), S_OK);
    EXPECT_EQ(start, c.fixedStart) << c.fps << " " << c.start;
    EXPECT_EQ(stop, c.fixedStop) << c.fps << " " << c.stop;
    REFERENCE_TIME kept = 0, keptStop = 0;
    IAMTimelineSrcPtr(source)->GetMediaTimes(&kept, &keptStop);
    EXPECT_EQ(kept, 3);  // the source keeps its own times
  }

  // The fixed seed gives the same frames on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (double fps : {1.0, 7.0, 23.976, 24.0, 29.97, 30.0, 50.0, 59.94, 60.0, 120.0}) {
    Builder b;
    b.timeline->SetDefaultFPS(fps);
    IAMTimelineObjPtr source = b.source(b.track(b.group(audioType())), 0, 1, L"x", 0, 0, 1);
    for (int i = 0; i < 2000; ++i) {
      // A length of 0 frames can come up too, and must stay 0.
      const long long firstFrame = random() % 1'000'000, frames = random() % 100'000;
      // Gives the grid point of a frame to the nearest unit, so it can be up to half a unit away
      // from the exact time.
      const auto at = [&](long long frame) { return REFERENCE_TIME(std::llround(frame * 1e7 / fps)); };
      REFERENCE_TIME start = at(firstFrame), stop = at(firstFrame + frames);
      ASSERT_EQ(IAMTimelineSrcPtr(source)->FixMediaTimes(&start, &stop), S_OK);
      ASSERT_EQ(static_cast<long long>(double(stop - start) * fps / 1e7), frames) << fps << " " << firstFrame;
    }
  }
}

TEST(Timeline, ASourceOutOfAnyGroupUsesTheDefaultRate) {
  Builder b;
  b.timeline->SetDefaultFPS(10);
  IAMTimelineObjPtr source = b.node(TIMELINE_MAJOR_TYPE_SOURCE);
  // At 10 frames a second a frame lasts 1,000,000 units, so these are 1.4 and 2.6 frames, which go
  // to 1 and 3.
  REFERENCE_TIME start = 1'400'000, stop = 2'600'000;
  ASSERT_EQ(IAMTimelineSrcPtr(source)->FixMediaTimes(&start, &stop), S_OK);
  EXPECT_EQ(start, 1'000'000);
  EXPECT_EQ(stop, 3'000'000);
}

TEST(Timeline, NodesOutliveTheirTimelineAndParents) {
  IAMTimelineObjPtr source;
  {
    Builder b;
    // The group and track pointers are temporaries and the Builder ends with the block, so the
    // source is the only node still held from here.
    source = b.source(b.track(b.group(audioType())), 0, 10, L"x", 0, 0, 10);
  }
  // Track, group and timeline are gone; the source still answers, on the default grid.
  EXPECT_EQ(source->SetStartStop(0, 20), S_OK);
  // At the default of 25 a frame lasts 400,000 units; 410,000 is 1.025 frames and goes to 1.
  REFERENCE_TIME start = 0, stop = 410'000;
  EXPECT_EQ(IAMTimelineSrcPtr(source)->FixMediaTimes(&start, &stop), S_OK);
  EXPECT_EQ(stop, 400'000);
}

TEST(Timeline, ReadingAnythingButATimelineFails) {
  des::TimelineModel model;
  EXPECT_EQ(des::readTimeline(nullptr, model), E_POINTER);
  Builder b;
  // A track node is a valid object but no timeline, and so gets a different error from a null
  // pointer.
  EXPECT_EQ(des::readTimeline(b.node(TIMELINE_MAJOR_TYPE_TRACK), model), E_NOINTERFACE);
}

}  // namespace
