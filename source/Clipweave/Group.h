// SPDX-License-Identifier: LGPL-2.1-or-later
// One group of the editing timeline: one output stream of the programme, with its one track
// and a copy of every file placed on it, each with its length in frames.
#pragma once
#include <cstdint>
#include <vector>

#include <Clipweave/Export.h>
#include <Clipweave/MediaFile.h>
#include <platform/baseclasses/media_type.h>
#include <platform/des/timeline.h>

namespace ClipweaveLib {

// Copies copy the files and share the track and the timeline; each copy then grows alone,
// though all of them place sources on the same track.
class CLIPWEAVE_API Group {
 public:
  Group();
  Group(const CMediaType& mediaType, const IAMTimelinePtr& timeline, double fps);

  // Makes the group, with this output type, and its track on the timeline. `fps` is the rate
  // that turns durations into frame counts.
  void initialize(const CMediaType& mediaType, const IAMTimelinePtr& timeline, double fps);
  // Places media [start, end) of the file's stream `streamNumber` (counted among its streams
  // of the group's major type) after the files placed so far. A negative end means the end
  // of the file's longest stream.
  void add(const MediaFile& file, long streamNumber, std::int64_t start, std::int64_t end);
  MediaFile& file(int xFile);
  int getCount() const;
  std::int64_t getLength() const;
  // Forgets everything; the group and its track stay in the timeline.
  void clear();

 private:
  std::int64_t m_length;          // where the next file starts: the sum of the durations so far
  std::vector<MediaFile> m_files; // in order of adding
  IAMTimelineTrackPtr m_track;
  double m_fps;
  IAMTimelinePtr m_timeline;
};

}  // namespace ClipweaveLib
