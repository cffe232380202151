// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <filesystem>

#include <Clipweave/Clipweave.h>

#include "platform/timeline_builder.h"
#include "test_media.h"

namespace {

using ClipweaveLib::Group;
using ClipweaveLib::InputFile;
using ClipweaveLib::MediaFile;
using ClipweaveLib::SampleGrabberCB;

// Drives a SampleGrabberCB by hand, sample by sample, and checks the two things it sends out: an
// event to the sink when a file's last sample has passed, and the current file's name to an
// optional callback. groupOf builds the group whose file lengths set those boundaries, while
// EventSink and Names record what arrives. An event holds the code given to the constructor, the
// file's index and the number of samples counted so far.
struct Event {
  long code;
  LONG_PTR first, second;
  bool operator==(const Event&) const = default;
};

class EventSink final : public CUnknown, public IMediaEventSink {
 public:
  EventSink() : CUnknown(L"EventSink", nullptr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // CUnknown answers only for IUnknown, so the sink's own interface needs this branch;
    // GetInterface also adds the reference the caller must release.
    if (iid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP Notify(long code, LONG_PTR first, LONG_PTR second) override {
    events.push_back({code, first, second});
    return S_OK;
  }
  std::vector<Event> events;
};

class Names : public ClipweaveLib::IClipweaveCB {
 public:
  long BufferCB(const std::wstring& file, double, BYTE*, long) override {
    seen.push_back(file);
    return 0;
  }
  std::vector<std::wstring> seen;
};

// A video group of files lasting `frames` frames each at 25 fps, named "0.avi", "1.avi", ...
Group groupOf(const std::vector<int>& frames, IAMTimelinePtr& timeline) {
  // The timeline must exist before the group is built on it, and it is handed back through the
  // reference parameter.
  timeline.CreateInstance(CLSID_AMTimeline);
  timeline->SetDefaultFPS(25);
  Group group(timeline_builder::videoType(160, 120, 24), timeline, 25);
  const auto folder = testing_media::scratch("grabber_callback");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto name = folder / (std::to_string(i) + ".avi");
    std::filesystem::copy_file(testing_media::path("video_only.avi"), name);
    // One frame at 25 fps lasts 400,000 units of 100 ns, so 3 frames become 1,200,000 and 0 frames
    // give an empty file. Each entry has its own copy of the clip so that names tell the files
    // apart.
    group.add(MediaFile(InputFile(fromUtf8(name.string()), 0, 0)), 0, 0, std::int64_t(frames[i]) * 400'000);
  }
  return group;
}

std::wstring nameOf(const Group& group, int index) {
  return const_cast<Group&>(group).file(index).getInputFile().filename;
}

struct Fixture {
  IAMTimelinePtr timeline;
  // The smart pointer below owns the sink, and this raw pointer only gives access to the recorded
  // events. It must be declared first, because the smart pointer is initialized from it.
  EventSink* sink = new EventSink;
  IMediaEventSinkPtr sinkPtr{static_cast<IMediaEventSink*>(sink)};
};

TEST(SampleGrabberCB, RaisesOneEventPerFileAtItsLastSampleAndNamesEachSample) {
  Fixture f;
  Names names;
  // The files end after samples 3, 5, 5 and 9. Samples 10 to 12 lie past the end: they raise no
  // event and keep the last file's name.
  const Group group = groupOf({3, 2, 0, 4}, f.timeline);
  ISampleGrabberCBPtr callback(static_cast<ISampleGrabberCB*>(new SampleGrabberCB(group, &names, f.sinkPtr, 0x8002)));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(callback->BufferCB(i * 0.04, nullptr, 0), S_OK);
  // The empty file completes on the sample after its predecessor's, one file per sample.
  const std::vector<Event> expected{{0x8002, 0, 3}, {0x8002, 1, 5}, {0x8002, 2, 6}, {0x8002, 3, 9}};
  EXPECT_EQ(f.sink->events, expected);
  // The sample that completes a file carries its name; the next one the next file's.
  const int owner[] = {0, 0, 0, 1, 1, 2, 3, 3, 3, 3, 3, 3};
  ASSERT_EQ(names.seen.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(names.seen[std::size_t(i)], nameOf(group, owner[i])) << "sample " << i + 1;
}

TEST(SampleGrabberCB, CountsWithoutACallbackAndCopiesCarryOn) {
  Fixture f;
  const Group group = groupOf({3, 2}, f.timeline);
  SampleGrabberCB original(group, nullptr, f.sinkPtr, 0x8001);
  original.BufferCB(0, nullptr, 0);
  original.BufferCB(0, nullptr, 0);
  // The copy takes over the count of two, so its first own sample is the third and ends file 0.
  SampleGrabberCB copy(original);
  copy.BufferCB(0, nullptr, 0);  // completes file 0 in the copy
  EXPECT_EQ(f.sink->events, (std::vector<Event>{{0x8001, 0, 3}}));
  // The copy has a count of its own: a reference now, then none deletes nothing it shares.
  EXPECT_EQ(copy.NonDelegatingAddRef(), 1u);
  // Starting from a value other than null proves that the failed query clears the pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(copy.NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(copy.NonDelegatingQueryInterface(IID_IMediaDet, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST(SampleGrabberCB, AGroupWithoutFilesRaisesNothingAndTracesAsUndefined) {
  Fixture f;
  Names names;
  // With no file to look up, the callback is still called, with an empty name.
  SampleGrabberCB empty(Group(), &names, f.sinkPtr, 0x8002);
  empty.BufferCB(0, nullptr, 0);
  EXPECT_TRUE(f.sink->events.empty());
  EXPECT_EQ(names.seen, std::vector<std::wstring>{L""});

  // The message list is global, so it is emptied first to make the front entry the one traced
  // here.
  ClipweaveLib::g_messages.clear();
  SampleGrabberCB cleared;
  cleared.SampleCB(0.5, nullptr);
  ASSERT_FALSE(ClipweaveLib::g_messages.empty());
  EXPECT_EQ(ClipweaveLib::g_messages.front(), L"undefined   0 0      0.5");
}

}  // namespace
