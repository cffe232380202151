// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_RenderEngine: one group source per timeline group, in the engine's own graph.
#include "../com/injected_fault.h"
#include "render_engine.h"

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../com/unknown_base.h"
#include "../com/class_registry.h"
#include "../dshow/media_control.h"
#include "../media/programme.h"
#include "group_source.h"
#include "timeline_model.h"

namespace {

class RenderEngine final : public CUnknown, public IRenderEngine {
 public:
  RenderEngine() : CUnknown(L"RenderEngine", nullptr) {}
  ~RenderEngine() override { ScrapIt(); }
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IRenderEngine) return GetInterface(static_cast<IRenderEngine*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  STDMETHODIMP SetTimelineObject(IAMTimeline* timeline) override {
    PLATFORM_FAULT_POINT("IRenderEngine::SetTimelineObject");
    m_timeline = timeline;
    return S_OK;
  }

  STDMETHODIMP GetTimelineObject(IAMTimeline** timeline) override {
    if (timeline == nullptr) return E_POINTER;
    *timeline = m_timeline;
    if (*timeline != nullptr) (*timeline)->AddRef();
    return S_OK;
  }

  STDMETHODIMP ConnectFrontEnd() override {
    PLATFORM_FAULT_POINT("IRenderEngine::ConnectFrontEnd");
    if (!m_timeline) return E_UNEXPECTED;
    des::TimelineModel model;
    HRESULT hr = des::readTimeline(m_timeline, model);
    if (FAILED(hr)) return hr;
    // Every source must open before anything streams: a missing file is named now. A file
    // that many cuts come from is opened once.
    std::set<std::tuple<std::wstring, long, bool>> checked;
    for (const des::GroupModel& group : model.groups)
      for (const des::SourceModel& source : group.sources) {
        const bool video = group.mediaType.majortype == MEDIATYPE_Video;
        if (!checked.emplace(source.mediaName, source.streamNumber, video).second) continue;
        media::Clip clip{source.mediaName, int(source.streamNumber), source.start, source.stop, source.mediaStart,
                         source.mediaStop};
        hr = media::checkClip(clip, video);
        if (FAILED(hr)) {
          logSourceError(model, source.mediaName, hr);
          return hr;
        }
      }
    removeSources();
    if (!m_graph) {
      hr = m_graph.CreateInstance(CLSID_FilterGraph);
      if (FAILED(hr)) return hr;
    }
    for (std::size_t i = 0; i < model.groups.size(); ++i) {
      IBaseFilterPtr source(des::createGroupSource(model.groups[i], model.duration), false);
      if (!source) return E_OUTOFMEMORY;
      const std::wstring name = L"Group " + std::to_wstring(i) + L" source";
      hr = m_graph->AddFilter(source, name.c_str());
      if (FAILED(hr)) return hr;
      m_sources.push_back(source);
    }
    return S_OK;
  }

  STDMETHODIMP GetFilterGraph(IGraphBuilder** graph) override {
    PLATFORM_FAULT_POINT("IRenderEngine::GetFilterGraph");
    if (graph == nullptr) return E_POINTER;
    *graph = m_graph;
    if (*graph == nullptr) return E_UNEXPECTED;
    (*graph)->AddRef();
    return S_OK;
  }

  STDMETHODIMP GetGroupOutputPin(long group, IPin** pin) override {
    PLATFORM_FAULT_POINT("IRenderEngine::GetGroupOutputPin");
    if (pin == nullptr) return E_POINTER;
    *pin = nullptr;
    if (group < 0 || group >= long(m_sources.size())) return E_INVALIDARG;
    IEnumPinsPtr pins;
    HRESULT hr = m_sources[std::size_t(group)]->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    return pins->Next(1, pin, nullptr) == S_OK ? S_OK : E_UNEXPECTED;
  }

  STDMETHODIMP ScrapIt() override {
    PLATFORM_FAULT_POINT("IRenderEngine::ScrapIt");
    if (!m_graph) return S_OK;
    IMediaControlPtr control(m_graph);
    if (control) control->Stop();
    // Take every filter out, the ones added behind the group outputs too.
    std::vector<IBaseFilterPtr> filters;
    IEnumFiltersPtr all;
    if (SUCCEEDED(m_graph->EnumFilters(&all))) {
      IBaseFilterPtr filter;
      while (all->Next(1, &filter, nullptr) == S_OK) filters.push_back(filter);
    }
    for (IBaseFilterPtr& filter : filters) m_graph->RemoveFilter(filter);
    m_sources.clear();
    m_graph = nullptr;
    return S_OK;
  }

 private:
  void removeSources() {
    for (IBaseFilterPtr& source : m_sources) m_graph->RemoveFilter(source);
    m_sources.clear();
  }

  static void logSourceError(const des::TimelineModel& model, const std::wstring& file, HRESULT hr) {
    if (!model.errorLog) return;
    wchar_t reason[160] = L"";
    AMGetErrorTextW(hr, reason, 160);
    _bstr_t text(L"The source cannot be opened: " + file + L": " + reason);
    VARIANT extra;
    VariantInit(&extra);
    extra.vt = VT_BSTR;
    extra.bstrVal = SysAllocStringLen(file.data(), UINT(file.size()));
    model.errorLog->LogError(2, text, DEX_ERROR_SOURCE_NOT_OPENED, hr, &extra);
    VariantClear(&extra);
  }

  IAMTimelinePtr m_timeline;
  IGraphBuilderPtr m_graph;
  std::vector<IBaseFilterPtr> m_sources;  // one per group, in group order
};

ClassRegistration registration(CLSID_RenderEngine, &createObject<RenderEngine>);

}  // namespace
