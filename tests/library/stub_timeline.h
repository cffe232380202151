// SPDX-License-Identifier: LGPL-2.1-or-later
// A timeline that passes every call to a real one but fails the one step it is told to: for
// the failure paths the real timeline never takes.
#pragma once
#include <string>

#include <platform/com/unknown_base.h>
#include <platform/com/com.h>
#include <platform/des/timeline.h>

#include "library/hand_out.h"

namespace stub {

class Timeline final : public CUnknown, public IAMTimeline, public IAMSetErrorLog {
 public:
  // `failing`: "SetDefaultFPS", "GetDuration", "put_ErrorLog", or "IID_IAMSetErrorLog".
  Timeline(IAMTimeline* inner, std::string failing) : CUnknown(L"stub", nullptr), m_inner(inner), m_failing(failing) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IAMTimeline) return GetInterface(static_cast<IAMTimeline*>(this), object);
    if (iid == IID_IAMSetErrorLog && m_failing != "IID_IAMSetErrorLog")
      return GetInterface(static_cast<IAMSetErrorLog*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP CreateEmptyNode(IAMTimelineObj** node, TIMELINE_MAJOR_TYPE type) override {
    return m_inner->CreateEmptyNode(node, type);
  }
  STDMETHODIMP AddGroup(IAMTimelineObj* group) override { return m_inner->AddGroup(group); }
  STDMETHODIMP GetGroupCount(long* count) override { return m_inner->GetGroupCount(count); }
  STDMETHODIMP GetGroup(IAMTimelineObj** group, long index) override { return m_inner->GetGroup(group, index); }
  STDMETHODIMP SetDefaultFPS(double fps) override {
    return m_failing == "SetDefaultFPS" ? VFW_E_WRONG_STATE : m_inner->SetDefaultFPS(fps);
  }
  STDMETHODIMP GetDefaultFPS(double* fps) override { return m_inner->GetDefaultFPS(fps); }
  STDMETHODIMP GetDuration(REFERENCE_TIME* duration) override {
    return m_failing == "GetDuration" ? VFW_E_WRONG_STATE : m_inner->GetDuration(duration);
  }
  STDMETHODIMP put_ErrorLog(IAMErrorLog* log) override {
    return m_failing == "put_ErrorLog" ? VFW_E_WRONG_STATE : IAMSetErrorLogPtr(m_inner)->put_ErrorLog(log);
  }
  STDMETHODIMP get_ErrorLog(IAMErrorLog** log) override { return IAMSetErrorLogPtr(m_inner)->get_ErrorLog(log); }

 private:
  IAMTimelinePtr m_inner;
  std::string m_failing;
};

// Puts the stand-in under CLSID_AMTimeline while it lives; it wraps one real timeline, made
// before the real class is hidden.
class TimelineOverride {
 public:
  explicit TimelineOverride(const std::string& failing) : m_inner(makeInner()), m_override(CLSID_AMTimeline, factory(failing)) {}

 private:
  static IAMTimelinePtr makeInner() {
    IAMTimelinePtr inner;
    inner.CreateInstance(CLSID_AMTimeline);
    return inner;
  }
  ClassFactory factory(const std::string& failing) {
    return [inner = m_inner, failing](IUnknown*, REFIID iid, void** object) {
      return handOut(new Timeline(inner, failing), iid, object);
    };
  }

  IAMTimelinePtr m_inner;
  ScopedClassOverride m_override;
};

}  // namespace stub
