// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Group.h"

#include <platform/com/com.h>

#include <Utility/ErrorReporting.h>

namespace ClipweaveLib {

// Maintains one timeline group with a single track and lays media files on it end to end.
// initialize creates the group and the track, and must succeed before add is called. add places a
// source at m_length and then moves m_length to that source's end, so files follow one another
// without gaps. The file list runs alongside and keeps each file's frame count.
Group::Group() : m_length(0), m_fps(0.0) {}

Group::Group(const CMediaType& mediaType, const IAMTimelinePtr& timeline, double fps) : Group() {
  initialize(mediaType, timeline, fps);
}

void Group::initialize(const CMediaType& mediaType, const IAMTimelinePtr& timeline, double fps) {
  m_timeline = timeline;
  m_fps = fps;

  IAMTimelineObjPtr groupObject;
  CLIPWEAVE_CHECK(m_timeline->CreateEmptyNode(&groupObject, TIMELINE_MAJOR_TYPE_GROUP), "CreateEmptyNode");
  IAMTimelineGroupPtr group;
  CLIPWEAVE_CHECK(groupObject->QueryInterface(IID_IAMTimelineGroup, reinterpret_cast<void**>(&group)),
                  "IID_IAMTimelineGroup");
  // SetMediaType wants a modifiable type, so it gets a copy of the constant one.
  CMediaType type(mediaType);
  CLIPWEAVE_CHECK(group->SetMediaType(&type), "SetMediaType");
  CLIPWEAVE_CHECK(m_timeline->AddGroup(groupObject), "AddGroup");

  IAMTimelineObjPtr trackObject;
  CLIPWEAVE_CHECK(m_timeline->CreateEmptyNode(&trackObject, TIMELINE_MAJOR_TYPE_TRACK), "CreateEmptyNode");
  IAMTimelineCompPtr composition;
  CLIPWEAVE_CHECK(groupObject->QueryInterface(IID_IAMTimelineComp, reinterpret_cast<void**>(&composition)),
                  "IID_IAMTimelineComp");
  // A priority of -1 puts the track after any existing ones.
  CLIPWEAVE_CHECK(composition->VTrackInsBefore(trackObject, -1), "VTrackInsBefore");
  CLIPWEAVE_CHECK(trackObject->QueryInterface(IID_IAMTimelineTrack, reinterpret_cast<void**>(&m_track)),
                  "IID_IAMTimelineTrack");
}

// Times are in units of 100 nanoseconds; a negative end means the whole stream. With m_length at
// 50,000,000, a clip from 10,000,000 to 30,000,000 takes the timeline from 50,000,000 to
// 70,000,000.
void Group::add(const MediaFile& file, long streamNumber, std::int64_t start, std::int64_t end) {
  m_files.push_back(file);  // first, so the copy stays even when placing it fails
  if (end < 0) end = file.getMaximumStreamLength();
  std::int64_t duration = 0, stop = 0;
  // Both sums are tested for overflow before a timeline node is created.
  if (__builtin_sub_overflow(end, start, &duration) || __builtin_add_overflow(m_length, duration, &stop))
    CLIPWEAVE_RAISE("out of range 'end'");

  IAMTimelineObjPtr sourceObject;
  CLIPWEAVE_CHECK(m_timeline->CreateEmptyNode(&sourceObject, TIMELINE_MAJOR_TYPE_SOURCE), "CreateEmptyNode");
  CLIPWEAVE_CHECK(sourceObject->SetStartStop(m_length, stop), "SetStartStop");
  IAMTimelineSrcPtr source;
  CLIPWEAVE_CHECK(sourceObject->QueryInterface(IID_IAMTimelineSrc, reinterpret_cast<void**>(&source)),
                  "IID_IAMTimelineSrc");
  CLIPWEAVE_CHECK(source->SetMediaName(_bstr_t(file.getInputFile().filename)), "SetMediaName");
  CLIPWEAVE_CHECK(source->SetStreamNumber(streamNumber), "SetStreamNumber");
  CLIPWEAVE_CHECK(source->SetMediaTimes(start, end), "SetMediaTimes");
  CLIPWEAVE_CHECK(m_track->SrcAdd(sourceObject), "SrcAdd");

  // Only the frame count uses the times moved onto the frame grid; the source keeps its own.
  REFERENCE_TIME fixedStart = start, fixedEnd = end;
  CLIPWEAVE_CHECK(source->FixMediaTimes(&fixedStart, &fixedEnd), "FixMediaTimes");
  // Multiplying before dividing keeps a whole number of frames whole in floating point.
  const double frames = double(fixedEnd - fixedStart) * m_fps / 10'000'000.0;
  // The cast drops the fraction, so the open limits admit exactly the values that fit 32 bits; NaN
  // fails both comparisons and raises. Two seconds at 25 frames per second give 50.
  if (!(frames > -2147483649.0 && frames < 2147483648.0)) CLIPWEAVE_RAISE("out of range 'end'");
  m_files.back().setFrameLength(static_cast<std::int32_t>(frames));
  // Moved last, so a file that could not be placed takes up no time.
  m_length = stop;
}

MediaFile& Group::file(int xFile) {
  if (xFile < 0 || xFile >= getCount()) CLIPWEAVE_RAISE("out of range 'xFile'");
  return m_files[std::size_t(xFile)];
}

int Group::getCount() const { return static_cast<int>(m_files.size()); }

std::int64_t Group::getLength() const { return m_length; }

// Releases the track and the timeline as well, so initialize has to run again before the next add.
void Group::clear() {
  m_length = 0;
  m_files.clear();
  m_track = nullptr;
  m_fps = 0.0;
  m_timeline = nullptr;
}

}  // namespace ClipweaveLib
