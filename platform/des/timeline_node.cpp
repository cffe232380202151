// SPDX-License-Identifier: LGPL-2.1-or-later
#include "timeline_node.h"

#include <algorithm>

namespace des {
namespace {

// Answered only by our own nodes, with their IAMTimelineObj face: how a node finds the node
// behind an interface pointer it is handed.
constexpr IID IID_TimelineNode = makeGuid("ee5cca19-1d10-4eb4-8303-6970948d7f8c");

}  // namespace

// Hands `result` back whether or not a log is set, so a caller can refuse and return in one
// statement. What LogError itself returns is dropped, so the log cannot change the outcome.
HRESULT TimelineContext::refuse(HRESULT result, long errorCode, const wchar_t* text,
                                const std::wstring& mediaName) const {
  if (!errorLog) return result;
  _bstr_t message(text);
  VARIANT extra;
  VariantInit(&extra);
  if (!mediaName.empty()) {
    extra.vt = VT_BSTR;
    extra.bstrVal = SysAllocStringLen(mediaName.data(), UINT(mediaName.size()));
  }
  errorLog->LogError(1, message, errorCode, result, mediaName.empty() ? nullptr : &extra);
  // Frees the string allocated above, so a log that wants to keep the media name must copy it
  // during LogError.
  VariantClear(&extra);
  return result;
}

HRESULT checkSpan(const TimelineContext& context, REFERENCE_TIME start, REFERENCE_TIME stop,
                  const std::wstring& mediaName) {
  // Once the stop is known not to lie before the start, testing the start alone covers both times.
  // Equal times pass, so an empty span is valid. The pair 5 and -3 is reported as a stop before
  // its start, not as a negative time.
  if (stop < start)
    return context.refuse(E_INVALIDARG, DEX_ERROR_STOP_BEFORE_START, L"The stop time lies before the start time.",
                          mediaName);
  if (start < 0)
    return context.refuse(E_INVALIDARG, DEX_ERROR_NEGATIVE_TIME, L"A time is negative.", mediaName);
  return S_OK;
}

TimelineNode::TimelineNode(const wchar_t* name, TIMELINE_MAJOR_TYPE type, std::shared_ptr<TimelineContext> context)
    : CUnknown(name, nullptr), m_type(type), m_context(std::move(context)) {}

TimelineNode::~TimelineNode() {
  // A child lives on while someone else holds a reference to it. Without this its frameRate or
  // SetStartStop would call into a destroyed parent. The child still counts as placed, so it
  // cannot be adopted again.
  for (const IAMTimelineObjPtr& child : m_children) nodeOf(child).m_parent = nullptr;
}

STDMETHODIMP TimelineNode::NonDelegatingQueryInterface(REFIID iid, void** object) {
  // Both IDs must give the IAMTimelineObj face, because from() casts the returned pointer back
  // through exactly that base.
  if (iid == IID_IAMTimelineObj || iid == IID_TimelineNode)
    return GetInterface(static_cast<IAMTimelineObj*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP TimelineNode::GetStartStop(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (start == nullptr || stop == nullptr) return E_POINTER;
  *start = 0;
  *stop = latestStop();
  return S_OK;
}

STDMETHODIMP TimelineNode::SetStartStop(REFERENCE_TIME, REFERENCE_TIME) { return E_NOTIMPL; }

STDMETHODIMP TimelineNode::GetTimelineType(TIMELINE_MAJOR_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  *type = m_type;
  return S_OK;
}

TimelineNode* TimelineNode::from(IUnknown* object) {
  if (object == nullptr) return nullptr;
  void* face = nullptr;
  if (FAILED(object->QueryInterface(IID_TimelineNode, &face)) || face == nullptr) return nullptr;
  auto* node = static_cast<TimelineNode*>(static_cast<IAMTimelineObj*>(face));
  node->Release();  // the caller's own reference keeps it alive
  return node;
}

HRESULT TimelineNode::freeNode(IUnknown* object, TIMELINE_MAJOR_TYPE type, const TimelineContext& context,
                               TimelineNode** node) {
  if (object == nullptr || node == nullptr) return E_POINTER;
  *node = from(object);
  // The null test comes first because the others read the node. All nodes of a timeline share one
  // context object, so comparing addresses is enough to tell a foreign node.
  if (*node == nullptr || (*node)->m_type != type || (*node)->m_context.get() != &context || (*node)->m_placed) {
    *node = nullptr;
    return context.refuse(E_INVALIDARG, DEX_ERROR_INVALID_NODE,
                          L"The node is of another kind or another timeline, or is placed already.");
  }
  return S_OK;
}

void TimelineNode::placeBelow(TimelineNode* parent) {
  // Kept apart from m_parent because a group in the timeline is placed yet has no parent. Nothing
  // sets it back to false.
  m_placed = true;
  m_parent = parent;
}

// A source asks its track and the track asks its group, which overrides this. With no group above,
// the answer follows the context's current default.
double TimelineNode::frameRate() const { return m_parent ? m_parent->frameRate() : m_context->defaultFps; }

// Recurses through the children until it reaches sources, which override it with their own stop. A
// node without children gives 0.
REFERENCE_TIME TimelineNode::latestStop() const {
  REFERENCE_TIME latest = 0;
  for (const IAMTimelineObjPtr& child : m_children) latest = std::max(latest, nodeOf(child).latestStop());
  return latest;
}

HRESULT TimelineNode::admitMove(const TimelineNode&, REFERENCE_TIME, REFERENCE_TIME) { return S_OK; }

// Makes no checks of its own, so the child must have passed freeNode first; otherwise one node
// could end up below two parents.
void TimelineNode::adopt(TimelineNode& child, std::size_t position) {
  child.placeBelow(this);
  position = std::min(position, m_children.size());
  m_children.insert(m_children.begin() + std::ptrdiff_t(position), IAMTimelineObjPtr(static_cast<IAMTimelineObj*>(&child)));
}

TimelineNode& TimelineNode::nodeOf(const IAMTimelineObjPtr& child) {
  // No query is needed, since adopt fills the list from TimelineNode references only.
  return *static_cast<TimelineNode*>(child.GetInterfacePtr());
}

}  // namespace des
