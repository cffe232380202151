// SPDX-License-Identifier: LGPL-2.1-or-later
// The track node: its sources in timeline order, never two at the same time.
#include <algorithm>

#include "../com/injected_fault.h"
#include "timeline_node.h"
#include "timeline_track.h"

namespace des {
namespace {

// Implements the track node, which keeps its sources sorted by start and refuses a span that would
// overlap another source. SrcAdd passes a new source through freeNode and admitMove, then adopts
// it at its sorted place. A source already on the track calls admitMove before it moves and
// childMoved afterwards, which sorts the list again. Spans are read from the sources whenever they
// are needed, so there is no second copy to keep in step.
struct Span {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
};

Span spanOf(IAMTimelineObj* node) {
  Span span;
  node->GetStartStop(&span.start, &span.stop);
  return span;
}

// An empty span overlaps nothing at another's edge, but does inside it.
bool overlap(Span a, Span b) { return a.start < b.stop && b.start < a.stop; }

class TimelineTrack final : public TimelineNode, public IAMTimelineTrack {
 public:
  explicit TimelineTrack(std::shared_ptr<TimelineContext> context)
      : TimelineNode(L"TimelineTrack", TIMELINE_MAJOR_TYPE_TRACK, std::move(context)) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IAMTimelineTrack) return GetInterface(static_cast<IAMTimelineTrack*>(this), object);
    return TimelineNode::NonDelegatingQueryInterface(iid, object);
  }

  STDMETHODIMP SrcAdd(IAMTimelineObj* source) override {
    PLATFORM_FAULT_POINT("IAMTimelineTrack::SrcAdd");
    TimelineNode* node = nullptr;
    HRESULT hr = freeNode(source, TIMELINE_MAJOR_TYPE_SOURCE, context(), &node);
    if (FAILED(hr)) return hr;
    const Span span = spanOf(node);
    // The node is not a child yet, so it is compared with every source on the track.
    hr = admitMove(*node, span.start, span.stop);
    if (FAILED(hr)) return hr;
    // Finds the first source that starts strictly later, so an equal start goes behind those
    // already there. With starts 0, 50 and 100, a source starting at 60 gets position 2; if none
    // starts later, it goes to the end.
    const auto later = std::find_if(children().begin(), children().end(),
                                    [&](const IAMTimelineObjPtr& child) { return spanOf(child).start > span.start; });
    adopt(*node, std::size_t(later - children().begin()));
    return S_OK;
  }

  STDMETHODIMP GetSourcesCount(long* count) override {
    if (count == nullptr) return E_POINTER;
    *count = long(children().size());
    return S_OK;
  }

  STDMETHODIMP GetSource(IAMTimelineObj** source, long index) override {
    if (source == nullptr) return E_POINTER;
    *source = nullptr;
    if (index < 0 || index >= long(children().size())) return E_INVALIDARG;
    return GetInterface(children()[std::size_t(index)], reinterpret_cast<void**>(source));
  }

  HRESULT admitMove(const TimelineNode& moving, REFERENCE_TIME start, REFERENCE_TIME stop) override {
    // The moving source is skipped, or its old span would block small shifts: [0, 100) could not
    // move to [50, 150). Spans that only touch, such as [0, 100) and [100, 200), are both
    // admitted.
    for (const IAMTimelineObjPtr& child : children())
      if (&nodeOf(child) != &moving && overlap(spanOf(child), {start, stop}))
        return context().refuse(E_INVALIDARG, DEX_ERROR_OVERLAP, L"The source overlaps another source on its track.");
    return S_OK;
  }

  void childMoved() override {
    // Two sources can share a start when one is empty, as with [100, 100) and [100, 200). The
    // stable sort keeps such a pair in its present order.
    std::stable_sort(children().begin(), children().end(),
                     [](const IAMTimelineObjPtr& a, const IAMTimelineObjPtr& b) { return spanOf(a).start < spanOf(b).start; });
  }
};

}  // namespace

HRESULT createTrack(std::shared_ptr<TimelineContext> context, IAMTimelineObj** node) {
  return createNode<TimelineTrack>(std::move(context), node);
}

}  // namespace des
