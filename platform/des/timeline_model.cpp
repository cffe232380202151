// SPDX-License-Identifier: LGPL-2.1-or-later
#include "timeline_model.h"

#include <algorithm>

#include "timeline.h"

namespace des {
namespace {

// Copies a timeline into plain structs, reading it only through its COM interfaces. readTimeline
// takes the timeline's own values and calls readGroup for each group, which walks the tracks and
// calls readSource for each source. The first failing result ends the walk and is returned,
// leaving the model partly filled. Nothing here locks, so the timeline must not change during the
// read.
#define RETURN_IF_FAILED(expression)   \
  do {                                 \
    const HRESULT hr_ = (expression);  \
    if (FAILED(hr_)) return hr_;       \
  } while (0)

HRESULT readSource(IAMTimelineObj* node, long track, SourceModel& source) {
  IAMTimelineSrcPtr face(node);
  if (!face) return E_NOINTERFACE;
  source.track = track;
  RETURN_IF_FAILED(node->GetStartStop(&source.start, &source.stop));
  _bstr_t name;
  RETURN_IF_FAILED(face->GetMediaName(name.GetAddress()));
  source.mediaName = name.str();
  RETURN_IF_FAILED(face->GetStreamNumber(&source.streamNumber));
  return face->GetMediaTimes(&source.mediaStart, &source.mediaStop);
}

HRESULT readGroup(IAMTimelineObj* node, GroupModel& group) {
  IAMTimelineGroupPtr face(node);
  IAMTimelineCompPtr composition(node);
  if (!face || !composition) return E_NOINTERFACE;
  // GetMediaType overwrites the record without freeing what it held, so `group` must be newly
  // made, as it is when it comes from emplace_back.
  RETURN_IF_FAILED(face->GetMediaType(&group.mediaType));
  RETURN_IF_FAILED(face->GetOutputFPS(&group.outputFps));
  BOOL preview = FALSE;
  RETURN_IF_FAILED(face->GetPreviewMode(&preview));
  group.previewMode = preview != FALSE;
  group.live = face;
  RETURN_IF_FAILED(composition->VTrackGetCount(&group.trackCount));
  for (long t = 0; t < group.trackCount; ++t) {
    IAMTimelineObjPtr trackNode;
    RETURN_IF_FAILED(composition->GetVTrack(&trackNode, t));
    IAMTimelineTrackPtr track(trackNode);
    if (!track) return E_NOINTERFACE;
    long count = 0;
    RETURN_IF_FAILED(track->GetSourcesCount(&count));
    for (long s = 0; s < count; ++s) {
      IAMTimelineObjPtr sourceNode;
      RETURN_IF_FAILED(track->GetSource(&sourceNode, s));
      RETURN_IF_FAILED(readSource(sourceNode, t, group.sources.emplace_back()));
    }
  }
  // The sources were gathered track by track, and a stable sort keeps that order among equal
  // starts. Starts 0 and 50 on track 0 and 0 on track 1 come out as 0 (track 0), 0 (track 1), 50
  // (track 0).
  std::stable_sort(group.sources.begin(), group.sources.end(),
                   [](const SourceModel& a, const SourceModel& b) { return a.start < b.start; });
  return S_OK;
}

}  // namespace

HRESULT readTimeline(IUnknown* object, TimelineModel& model) {
  // The loops below only append, so a model that was used before must be emptied first.
  model = TimelineModel();
  IAMTimelinePtr timeline(object);
  if (!timeline) return object == nullptr ? E_POINTER : E_NOINTERFACE;
  RETURN_IF_FAILED(timeline->GetDefaultFPS(&model.defaultFps));
  RETURN_IF_FAILED(timeline->GetDuration(&model.duration));
  // The error log is optional: an object that does not answer IAMSetErrorLog is still read, and
  // the model's log stays empty.
  if (IAMSetErrorLogPtr setter = timeline) RETURN_IF_FAILED(setter->get_ErrorLog(&model.errorLog));
  long count = 0;
  RETURN_IF_FAILED(timeline->GetGroupCount(&count));
  for (long g = 0; g < count; ++g) {
    IAMTimelineObjPtr group;
    RETURN_IF_FAILED(timeline->GetGroup(&group, g));
    RETURN_IF_FAILED(readGroup(group, model.groups.emplace_back()));
  }
  return S_OK;
}

}  // namespace des
