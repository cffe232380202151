// SPDX-License-Identifier: LGPL-2.1-or-later
// What the nodes of one timeline share: their timeline's context, their kind, their parent
// and their children. Internal to the editing services.
#pragma once
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../com/unknown_base.h"
#include "../com/comptr.h"
#include "error_log.h"
#include "timeline_object.h"

namespace des {

// Shared by a timeline and every node it made, so a node outlives its timeline safely.
struct TimelineContext {
  double defaultFps = 25;   // the rate a group takes when it is made
  IAMErrorLogPtr errorLog;  // may be empty

  // Reports a refused call to the error log, if there is one, and returns `result`.
  HRESULT refuse(HRESULT result, long errorCode, const wchar_t* text, const std::wstring& mediaName = {}) const;
};

// Base of groups, tracks and sources. A node is placed once: a group into its timeline, a
// track into a group, a source onto a track, each of the same timeline. The parent holds a
// reference to each child; a child's parent pointer is cleared when the parent goes.
// Used by one thread at a time, as its timeline is.
class TimelineNode : public CUnknown, public IAMTimelineObj {
 public:
  TimelineNode(const wchar_t* name, TIMELINE_MAJOR_TYPE type, std::shared_ptr<TimelineContext> context);
  ~TimelineNode() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP GetStartStop(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  STDMETHODIMP SetStartStop(REFERENCE_TIME start, REFERENCE_TIME stop) override;
  STDMETHODIMP GetTimelineType(TIMELINE_MAJOR_TYPE* type) override;

  // The node behind `object` if it is one of ours, else null. No reference is taken.
  static TimelineNode* from(IUnknown* object);
  // The node behind `object` if it is a node of `type` made by `context`'s timeline and not
  // placed yet; refused (and reported) otherwise.
  static HRESULT freeNode(IUnknown* object, TIMELINE_MAJOR_TYPE type, const TimelineContext& context,
                          TimelineNode** node);
  // Marks the node placed below `parent`, or in the timeline itself for null.
  void placeBelow(TimelineNode* parent);

  TIMELINE_MAJOR_TYPE type() const { return m_type; }
  TimelineContext& context() const { return *m_context; }
  // The rate of the frame grid the node lies on: its group's, else the timeline's default.
  virtual double frameRate() const;
  // The latest stop below this node; a source's own stop.
  virtual REFERENCE_TIME latestStop() const;
  // Asked before a child moves to [start, stop); a parent may refuse.
  virtual HRESULT admitMove(const TimelineNode& child, REFERENCE_TIME start, REFERENCE_TIME stop);
  // Told after a child moved.
  virtual void childMoved() {}

 protected:
  // Places a free node (see freeNode) as a child at `position`, the end when out of range.
  void adopt(TimelineNode& child, std::size_t position);
  const std::vector<IAMTimelineObjPtr>& children() const { return m_children; }
  std::vector<IAMTimelineObjPtr>& children() { return m_children; }
  TimelineNode* parent() const { return m_parent; }
  static TimelineNode& nodeOf(const IAMTimelineObjPtr& child);

 private:
  const TIMELINE_MAJOR_TYPE m_type;
  const std::shared_ptr<TimelineContext> m_context;
  std::vector<IAMTimelineObjPtr> m_children;  // each a TimelineNode's IAMTimelineObj face
  TimelineNode* m_parent = nullptr;           // not a reference: the parent holds this node
  bool m_placed = false;
};

template <class Node>
HRESULT createNode(std::shared_ptr<TimelineContext> context, IAMTimelineObj** node) {
  if (node == nullptr) return E_POINTER;
  auto* created = new (std::nothrow) Node(std::move(context));
  *node = created;
  if (created == nullptr) return E_OUTOFMEMORY;
  created->AddRef();
  return S_OK;
}

// The node factories behind IAMTimeline::CreateEmptyNode; each gives a new reference.
HRESULT createGroup(std::shared_ptr<TimelineContext> context, IAMTimelineObj** node);
HRESULT createTrack(std::shared_ptr<TimelineContext> context, IAMTimelineObj** node);
HRESULT createSource(std::shared_ptr<TimelineContext> context, IAMTimelineObj** node);

// The one check of every time pair: E_INVALIDARG, reported, for a stop before its start or
// a negative time.
HRESULT checkSpan(const TimelineContext& context, REFERENCE_TIME start, REFERENCE_TIME stop,
                  const std::wstring& mediaName = {});

}  // namespace des
