// SPDX-License-Identifier: LGPL-2.1-or-later
// A video mixing renderer that passes every call to a real one but fails the one step it is
// told to, and may report a native size of its own: for the failure paths and the placement
// rule, which the real renderer and real media cannot reach at will.
#pragma once
#include <deque>
#include <string>

#include <platform/com/unknown_base.h>
#include <platform/com/com.h>
#include <platform/dshow/dshow.h>

namespace stub {

class Renderer final : public CUnknown, public IBaseFilter, public IVMRFilterConfig9, public IVMRWindowlessControl9 {
 public:
  // `failing`: a step text of the helpers ("IID_IVMRFilterConfig9", "SetRenderingMode",
  // "IID_IVMRWindowlessControl9", "SetVideoClippingWindow", "SetBorderColor",
  // "GetNativeVideoSize", "SetVideoPosition"), "AddFilter" (joining a graph fails), or
  // "second IID_IVMRWindowlessControl9" (the second query fails). `native` 0 x 0: the inner
  // renderer's size.
  Renderer(IBaseFilterPtr inner, std::string failing, SIZE native = {0, 0})
      : CUnknown(L"stub renderer", nullptr), m_inner(inner), m_failing(std::move(failing)), m_native(native) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
      return GetInterface(static_cast<IBaseFilter*>(this), object);
    if (iid == IID_IVMRFilterConfig9 && m_failing != "IID_IVMRFilterConfig9")
      return GetInterface(static_cast<IVMRFilterConfig9*>(this), object);
    if (iid == IID_IVMRWindowlessControl9 && m_failing != "IID_IVMRWindowlessControl9" &&
        !(m_failing == "second IID_IVMRWindowlessControl9" && ++m_controlQueries == 2))
      return GetInterface(static_cast<IVMRWindowlessControl9*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // ---- IBaseFilter, passed on ----
  STDMETHODIMP GetClassID(CLSID* clsid) override { return m_inner->GetClassID(clsid); }
  STDMETHODIMP Stop() override { return m_inner->Stop(); }
  STDMETHODIMP Pause() override { return m_inner->Pause(); }
  STDMETHODIMP Run(REFERENCE_TIME start) override { return m_inner->Run(start); }
  STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override { return m_inner->GetState(timeout, state); }
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override { return m_inner->SetSyncSource(clock); }
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override { return m_inner->GetSyncSource(clock); }
  STDMETHODIMP EnumPins(IEnumPins** pins) override { return m_inner->EnumPins(pins); }
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override { return m_inner->FindPin(id, pin); }
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override { return m_inner->QueryFilterInfo(info); }
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    return m_failing == "AddFilter" && graph != nullptr ? E_OUTOFMEMORY : m_inner->JoinFilterGraph(graph, name);
  }
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override { return m_inner->QueryVendorInfo(info); }

  // ---- the renderer's controls ----
  STDMETHODIMP SetRenderingMode(DWORD mode) override {
    return fails("SetRenderingMode") ? E_NOTIMPL : IVMRFilterConfig9Ptr(m_inner)->SetRenderingMode(mode);
  }
  STDMETHODIMP GetRenderingMode(DWORD* mode) override { return IVMRFilterConfig9Ptr(m_inner)->GetRenderingMode(mode); }
  STDMETHODIMP GetNativeVideoSize(LONG* w, LONG* h, LONG* aw, LONG* ah) override {
    if (fails("GetNativeVideoSize")) return VFW_E_NOT_CONNECTED;
    if (m_native.cx == 0 && m_native.cy == 0) return control()->GetNativeVideoSize(w, h, aw, ah);
    *w = *aw = m_native.cx;
    *h = *ah = m_native.cy;
    return S_OK;
  }
  STDMETHODIMP SetVideoPosition(const RECT* source, const RECT* destination) override {
    if (fails("SetVideoPosition")) return E_INVALIDARG;
    positions.push_back(*destination);
    return m_native.cx == 0 && m_native.cy == 0 ? control()->SetVideoPosition(source, destination) : S_OK;
  }
  STDMETHODIMP GetVideoPosition(RECT* source, RECT* destination) override {
    return control()->GetVideoPosition(source, destination);
  }
  STDMETHODIMP SetVideoClippingWindow(HWND window) override {
    return fails("SetVideoClippingWindow") ? E_INVALIDARG : control()->SetVideoClippingWindow(window);
  }
  STDMETHODIMP SetBorderColor(COLORREF colour) override {
    return fails("SetBorderColor") ? E_FAIL : control()->SetBorderColor(colour);
  }
  STDMETHODIMP GetBorderColor(COLORREF* colour) override { return control()->GetBorderColor(colour); }

  std::deque<RECT> positions;  // every destination set

 private:
  bool fails(const char* step) const { return m_failing == step; }
  IVMRWindowlessControl9Ptr control() const { return IVMRWindowlessControl9Ptr(m_inner); }

  IBaseFilterPtr m_inner;
  std::string m_failing;
  SIZE m_native;
  int m_controlQueries = 0;
};

// A new stand-in around a new real renderer, with a reference for the caller.
inline IBaseFilterPtr makeRenderer(const std::string& failing, SIZE native = {0, 0}) {
  IBaseFilterPtr inner;
  inner.CreateInstance(CLSID_VideoMixingRenderer9);
  return IBaseFilterPtr(static_cast<IBaseFilter*>(new Renderer(inner, failing, native)));
}

// Puts stand-ins under CLSID_VideoMixingRenderer9 while it lives, each wrapping one of the
// real renderers made before the real class was hidden (enough for three video groups).
class RendererOverride {
 public:
  explicit RendererOverride(const std::string& failing)
      : m_made({makeRenderer(failing), makeRenderer(failing), makeRenderer(failing)}),
        m_override(CLSID_VideoMixingRenderer9, [this](IUnknown*, REFIID iid, void** object) {
          if (m_made.empty()) return E_OUTOFMEMORY;
          IBaseFilterPtr next = m_made.front();
          m_made.pop_front();
          return next->QueryInterface(iid, object);
        }) {}

 private:
  std::deque<IBaseFilterPtr> m_made;
  ScopedClassOverride m_override;
};

}  // namespace stub
