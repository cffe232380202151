// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_AMTimeline: the timeline object, holding its groups and the context its nodes share.
#include <algorithm>
#include <cmath>
#include <vector>

#include "../com/injected_fault.h"
#include "../com/class_registry.h"
#include "timeline.h"
#include "timeline_node.h"

namespace {

using des::TimelineContext;
using des::TimelineNode;

// Nodes are made here by CreateEmptyNode, detached, and a group counts only once AddGroup has
// taken it. The frame rate and error log live in the context handed to each new node, so the
// timeline and its nodes work from the same values.
class Timeline final : public CUnknown, public IAMTimeline, public IAMSetErrorLog {
 public:
  Timeline() : CUnknown(L"Timeline", nullptr), m_context(std::make_shared<TimelineContext>()) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IAMTimeline) return GetInterface(static_cast<IAMTimeline*>(this), object);
    if (iid == IID_IAMSetErrorLog) return GetInterface(static_cast<IAMSetErrorLog*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // The new node belongs to the caller and is not yet part of the timeline. An unknown kind leaves
  // `*node` null.
  STDMETHODIMP CreateEmptyNode(IAMTimelineObj** node, TIMELINE_MAJOR_TYPE type) override {
    PLATFORM_FAULT_POINT("IAMTimeline::CreateEmptyNode");
    if (node == nullptr) return E_POINTER;
    *node = nullptr;
    switch (type) {
      case TIMELINE_MAJOR_TYPE_GROUP: return des::createGroup(m_context, node);
      case TIMELINE_MAJOR_TYPE_TRACK: return des::createTrack(m_context, node);
      case TIMELINE_MAJOR_TYPE_SOURCE: return des::createSource(m_context, node);
    }
    return m_context->refuse(E_INVALIDARG, DEX_ERROR_INVALID_NODE, L"There is no node of that kind.");
  }

  STDMETHODIMP AddGroup(IAMTimelineObj* group) override {
    PLATFORM_FAULT_POINT("IAMTimeline::AddGroup");
    TimelineNode* node = nullptr;
    // Both checks, this one and the media type below, come before the first change, so a refused
    // group leaves the timeline's list as it was.
    HRESULT hr = TimelineNode::freeNode(group, TIMELINE_MAJOR_TYPE_GROUP, *m_context, &node);
    if (FAILED(hr)) return hr;
    IAMTimelineGroupPtr face(group);
    CMediaType type;
    // `face` is null when the object does not offer the group interface, so it must be tested
    // before the call.
    if (!face || FAILED(face->GetMediaType(&type)) || !type.IsValid())
      return m_context->refuse(VFW_E_INVALIDMEDIATYPE, DEX_ERROR_INVALID_MEDIA_TYPE,
                               L"A group needs its media type before it joins the timeline.");
    node->placeBelow(nullptr);
    // The smart pointer adds its own reference, keeping the group alive after the caller releases
    // it.
    m_groups.emplace_back(static_cast<IAMTimelineObj*>(node));
    return S_OK;
  }

  STDMETHODIMP GetGroupCount(long* count) override {
    PLATFORM_FAULT_POINT("IAMTimeline::GetGroupCount");
    if (count == nullptr) return E_POINTER;
    *count = long(m_groups.size());
    return S_OK;
  }

  STDMETHODIMP GetGroup(IAMTimelineObj** group, long index) override {
    PLATFORM_FAULT_POINT("IAMTimeline::GetGroup");
    if (group == nullptr) return E_POINTER;
    *group = nullptr;
    if (index < 0 || index >= long(m_groups.size())) return E_INVALIDARG;
    // Adds a reference for the caller; the timeline keeps its own.
    return GetInterface(m_groups[std::size_t(index)], reinterpret_cast<void**>(group));
  }

  // A frame shorter than one unit of time cannot lie on a grid of whole units.
  STDMETHODIMP SetDefaultFPS(double framesPerSecond) override {
    PLATFORM_FAULT_POINT("IAMTimeline::SetDefaultFPS");
    // The finite test is needed for NaN, which would slip through both comparisons. At the limit a
    // frame lasts exactly one 100 ns unit; 25 frames per second gives 400,000 units.
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0 || framesPerSecond > 10'000'000)
      return m_context->refuse(E_INVALIDARG, DEX_ERROR_INVALID_FRAME_RATE,
                               L"A frame rate is a positive number of at most 10,000,000 frames per second.");
    m_context->defaultFps = framesPerSecond;
    return S_OK;
  }

  STDMETHODIMP GetDefaultFPS(double* framesPerSecond) override {
    if (framesPerSecond == nullptr) return E_POINTER;
    *framesPerSecond = m_context->defaultFps;
    return S_OK;
  }

  // The latest stop of any group, counted from time 0, not from the first start. Groups ending at
  // 50,000,000 and 80,000,000 give 80,000,000, which is 8 seconds; no groups give 0.
  STDMETHODIMP GetDuration(REFERENCE_TIME* duration) override {
    PLATFORM_FAULT_POINT("IAMTimeline::GetDuration");
    if (duration == nullptr) return E_POINTER;
    *duration = 0;
    for (const IAMTimelineObjPtr& group : m_groups) {
      // Zeroed first, so a group whose call fails without writing adds nothing.
      REFERENCE_TIME start = 0, stop = 0;
      group->GetStartStop(&start, &stop);
      *duration = std::max(*duration, stop);
    }
    return S_OK;
  }

  // Null is accepted and leaves the timeline without a log.
  STDMETHODIMP put_ErrorLog(IAMErrorLog* log) override {
    PLATFORM_FAULT_POINT("IAMSetErrorLog::put_ErrorLog");
    m_context->errorLog = log;
    return S_OK;
  }

  // Having no log is not an error: the caller gets null and S_OK.
  STDMETHODIMP get_ErrorLog(IAMErrorLog** log) override {
    if (log == nullptr) return E_POINTER;
    *log = m_context->errorLog;
    if (*log != nullptr) (*log)->AddRef();
    return S_OK;
  }

 private:
  // Shared ownership lets a node that keeps the context outlive the timeline. The pointer is
  // const, so the timeline cannot switch to another context while its nodes hold this one.
  const std::shared_ptr<TimelineContext> m_context;
  std::vector<IAMTimelineObjPtr> m_groups;  // in the order they were added
};

ClassRegistration registration(CLSID_AMTimeline, &createObject<Timeline>);

}  // namespace
