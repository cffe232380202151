// SPDX-License-Identifier: LGPL-2.1-or-later
// A copy of what a timeline holds, read through its interfaces: what the render engine plays
// and the XML writer writes. Platform-internal.
#pragma once
#include <string>
#include <vector>

#include "../baseclasses/media_type.h"
#include "../platform_api.h"
#include "error_log.h"
#include "timeline_group.h"

namespace des {

// Timeline span [start, stop) shows media [mediaStart, mediaStop) of the source's stream.
struct SourceModel {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  std::wstring mediaName;
  long streamNumber = 0;  // among the file's streams of the group's major type
  REFERENCE_TIME mediaStart = 0;
  REFERENCE_TIME mediaStop = 0;
  long track = 0;         // the track's position in its group
};

struct GroupModel {
  CMediaType mediaType;
  double outputFps = 0;
  bool previewMode = false;
  long trackCount = 0;
  std::vector<SourceModel> sources;  // by start, then by track; none overlap on one track
  IAMTimelineGroupPtr live;          // the group itself, for what may change after the copy
};

struct TimelineModel {
  double defaultFps = 0;
  REFERENCE_TIME duration = 0;
  std::vector<GroupModel> groups;  // in the order they were added
  IAMErrorLogPtr errorLog;         // where the render engine reports; may be empty
};

// Fills `model` from `timeline` (an IAMTimeline); the first failing call's result otherwise.
PLATFORM_API HRESULT readTimeline(IUnknown* timeline, TimelineModel& model);

}  // namespace des
