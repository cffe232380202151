// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_RenderEngine: one group source per timeline group, in the engine's own graph.
#include "../com/injected_fault.h"
#include "render_engine.h"

#include <algorithm>
#include <array>
#include <future>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "../com/unknown_base.h"
#include "../com/class_registry.h"
#include "../dshow/media_control.h"
#include "../media/programme.h"
#include "../media/slice_team.h"
#include "../media/smart_copy.h"
#include "copy_source.h"
#include "group_source.h"
#include "timeline_model.h"

namespace {

// Files opened side by side when the sources are checked.
constexpr std::size_t kChecksAtOnce = 8;

// SetTimelineObject and SetGroupCopy only record what is wanted; ConnectFrontEnd reads the
// timeline afresh, checks the sources and fills the graph with one filter per group.
// GetGroupOutputPin and GetCopyReport then answer from that build, and ScrapIt takes the graph
// apart. Groups are known by their index throughout, so copy settings stay with a position when
// the timeline's groups change.
class RenderEngine final : public CUnknown, public IRenderEngine, public IRenderEngineCopy {
 public:
  RenderEngine() : CUnknown(L"RenderEngine", nullptr) {}
  // The graph is reference counted and a caller of GetFilterGraph may still hold it, so it is
  // stopped and emptied here instead of merely released.
  ~RenderEngine() override { ScrapIt(); }
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IRenderEngine) return GetInterface(static_cast<IRenderEngine*>(this), object);
    if (iid == IID_IRenderEngineCopy) return GetInterface(static_cast<IRenderEngineCopy*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // Null is accepted and detaches the timeline, after which ConnectFrontEnd and SetGroupCopy
  // return E_UNEXPECTED. A graph already built and the copy settings are left as they are.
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
    // that many cuts come from is opened once. Opening decodes a file's first pictures, so
    // the files are opened side by side; the first failure in timeline order is the one named.
    struct Check {
      media::Clip clip;
      bool video;
      HRESULT result = S_OK;
    };
    // A copied group's plan reads its clips' packets, which the checks do not need: it is made
    // meanwhile, and dropped where a check fails.
    struct Planned {
      HRESULT result = E_FAIL;
      IBaseFilterPtr source;
      std::wstring report;
    };
    // Declared after `model` on purpose: the tasks hold references to its groups, and the
    // destructor of a future from std::async waits for its task. Every early return below thus
    // waits for running plans before `model` goes away, and a finished plan nobody collected
    // releases its filter through `source`.
    std::map<long, std::future<Planned>> plans;
    for (const auto& [group, settings] : m_copies) {
      // Settings may name a group that the timeline no longer has; they are passed over, not
      // deleted.
      if (group >= long(model.groups.size())) continue;
      const des::GroupModel& g = model.groups[std::size_t(group)];
      const REFERENCE_TIME duration = model.duration;
      const media::CopySettings copy = settings;
      try {
        // The group is captured by reference and the rest by value. The right side is evaluated
        // before plans[group] is, so when no thread can be started the map gains no empty future,
        // and the lookup below finds nothing and plans on this thread.
        plans[group] = std::async(std::launch::async, [&g, duration, copy] {
          Planned planned;
          IBaseFilter* made = nullptr;
          planned.result = des::createCopySource(g, duration, copy, &made, &planned.report);
          // Attach takes over the reference that createCopySource returned, without adding
          // another.
          if (SUCCEEDED(planned.result)) planned.source.Attach(made);
          return planned;
        });
      } catch (const std::system_error&) {
        // Planned below, after the checks.
      }
    }
    std::vector<Check> checks;
    // Keyed by file, stream and kind: ten cuts from one video stream make one check, while the
    // same file in a video and an audio group makes two. The clip times checked are those of the
    // first use.
    std::set<std::tuple<std::wstring, long, bool>> checked;
    for (const des::GroupModel& group : model.groups)
      for (const des::SourceModel& source : group.sources) {
        const bool video = group.mediaType.majortype == MEDIATYPE_Video;
        if (!checked.emplace(source.mediaName, source.streamNumber, video).second) continue;
        checks.push_back({{source.mediaName, int(source.streamNumber), source.start, source.stop, source.mediaStart,
                           source.mediaStop},
                          video});
      }
    // The smallest of the three limits: 20 checks on a machine with 4 hardware threads give 4, and
    // 3 checks on the same machine give 3.
    const std::size_t atOnce = std::min<std::size_t>({checks.size(), kChecksAtOnce, std::thread::hardware_concurrency()});
    // Each call writes only the result of its own element, and the vector no longer grows, so the
    // calls need no lock.
    media::SliceTeam(int(atOnce) - 1).run(int(checks.size()), [&](int i) {
      Check& check = checks[std::size_t(i)];
      check.result = media::checkClip(check.clip, check.video);
    });
    // Walks the checks in timeline order, whichever finished first, so the same timeline names the
    // same file on each run. Up to here the graph and the old sources are untouched.
    for (const Check& check : checks)
      if (FAILED(check.result)) {
        logSourceError(model, check.clip.file, check.result);
        return check.result;
      }
    // From here on the previous front end is gone, even if a later step fails. The graph itself is
    // kept, so filters added behind the group outputs stay in it.
    removeSources();
    if (!m_graph) {
      hr = m_graph.CreateInstance(CLSID_FilterGraph);
      if (FAILED(hr)) return hr;
    }
    m_reports.clear();
    for (std::size_t i = 0; i < model.groups.size(); ++i) {
      IBaseFilterPtr source;
      if (const auto copy = m_copies.find(long(i)); copy != m_copies.end()) {
        Planned planned;
        if (auto plan = plans.find(long(i)); plan != plans.end()) {
          // A future gives its result once; get() waits for the plan if it is still running.
          planned = plan->second.get();
        } else {
          IBaseFilter* made = nullptr;
          planned.result = des::createCopySource(model.groups[i], model.duration, copy->second, &made, &planned.report);
          if (SUCCEEDED(planned.result)) planned.source.Attach(made);
        }
        if (FAILED(planned.result)) return planned.result;
        source = planned.source;
        m_reports[long(i)] = planned.report;
      } else {
        // The false stops the smart pointer from adding a reference: createGroupSource already
        // returns one, and a second would leak the filter.
        source = IBaseFilterPtr(des::createGroupSource(model.groups[i], model.duration), false);
      }
      if (!source) return E_OUTOFMEMORY;
      const std::wstring name = L"Group " + std::to_wstring(i) + L" source";
      hr = m_graph->AddFilter(source, name.c_str());
      if (FAILED(hr)) return hr;
      // Stored only once the graph has accepted the filter, so m_sources lists just what
      // removeSources must take out. The push order makes the vector index equal the group index.
      m_sources.push_back(source);
    }
    return S_OK;
  }

  STDMETHODIMP GetFilterGraph(IGraphBuilder** graph) override {
    PLATFORM_FAULT_POINT("IRenderEngine::GetFilterGraph");
    if (graph == nullptr) return E_POINTER;
    *graph = m_graph;
    // There is no graph before the first ConnectFrontEnd that passes its source checks, nor after
    // ScrapIt.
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
    // The first pin enumerated is taken as the output. Next hands over a reference, which the
    // caller must release.
    return pins->Next(1, pin, nullptr) == S_OK ? S_OK : E_UNEXPECTED;
  }

  // Reads the timeline only to validate the group; nothing is built until the next
  // ConnectFrontEnd. A second call for the same group replaces its settings, and a refused one
  // leaves them alone.
  STDMETHODIMP SetGroupCopy(long group, DWORD codec, int quality, const wchar_t* preset) override {
    if (!m_timeline) return E_UNEXPECTED;
    des::TimelineModel model;
    HRESULT hr = des::readTimeline(m_timeline, model);
    if (FAILED(hr)) return hr;
    // The range is tested first, as the media type lookup indexes the vector.
    if (group < 0 || group >= long(model.groups.size()) || !(model.groups[std::size_t(group)].mediaType.majortype == MEDIATYPE_Video))
      return E_INVALIDARG;
    if (codec != FOURCC_H264 && codec != FOURCC_HEVC) return E_INVALIDARG;
    // x264's and x265's constant rate factors, and their presets' names.
    if (quality < -1 || quality > 51) return E_INVALIDARG;
    static constexpr std::array<const wchar_t*, 10> presets{L"ultrafast", L"superfast", L"veryfast", L"faster", L"fast",
                                                            L"medium",    L"slow",      L"slower",   L"veryslow", L"placebo"};
    const std::wstring speed = preset != nullptr ? preset : L"";
    // Null and empty both mean the default preset and skip the list. The comparison is exact, so
    // "Medium" is refused.
    if (!speed.empty() && std::find(presets.begin(), presets.end(), speed) == presets.end()) return E_INVALIDARG;
    media::CopySettings settings;
    settings.codec = codec == FOURCC_H264 ? media::NalCodec::H264 : media::NalCodec::Hevc;
    settings.quality = quality;
    // Narrowing character by character loses nothing here: only the ASCII names above get this
    // far.
    settings.preset.assign(speed.begin(), speed.end());
    m_copies[group] = settings;
    return S_OK;
  }

  STDMETHODIMP GetCopyReport(long group, BSTR* report) override {
    if (report == nullptr) return E_POINTER;
    *report = nullptr;
    const auto it = m_reports.find(group);
    // A group in copy mode without a report has not been built yet, which is E_UNEXPECTED; a group
    // never put in copy mode is a wrong argument.
    if (it == m_reports.end()) return m_copies.count(group) != 0 ? E_UNEXPECTED : E_INVALIDARG;
    *report = SysAllocStringLen(it->second.data(), UINT(it->second.size()));
    return *report != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  STDMETHODIMP ScrapIt() override {
    PLATFORM_FAULT_POINT("IRenderEngine::ScrapIt");
    // Makes a second call harmless, including the one from the destructor.
    if (!m_graph) return S_OK;
    IMediaControlPtr control(m_graph);
    // Streaming must end before filters are pulled out from under it.
    if (control) control->Stop();
    // Take every filter out, the ones added behind the group outputs too.
    std::vector<IBaseFilterPtr> filters;
    IEnumFiltersPtr all;
    if (SUCCEEDED(m_graph->EnumFilters(&all))) {
      IBaseFilterPtr filter;
      while (all->Next(1, &filter, nullptr) == S_OK) filters.push_back(filter);
    }
    // Done after the enumeration has finished, because changing the graph puts a running filter
    // enumerator out of step.
    for (IBaseFilterPtr& filter : filters) m_graph->RemoveFilter(filter);
    m_sources.clear();
    m_graph = nullptr;
    return S_OK;
  }

 private:
  // m_sources has entries only while m_graph exists, so the loop never uses a null graph.
  void removeSources() {
    for (IBaseFilterPtr& source : m_sources) m_graph->RemoveFilter(source);
    m_sources.clear();
  }

  // Does nothing when the timeline has no error log; the caller still returns the failure code.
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
    // Frees the file name's BSTR, which `extra` has owned since it was assigned.
    VariantClear(&extra);
  }

  IAMTimelinePtr m_timeline;
  // Null until a ConnectFrontEnd passes its source checks, and again after ScrapIt.
  IGraphBuilderPtr m_graph;
  std::vector<IBaseFilterPtr> m_sources;  // one per group, in group order
  std::map<long, media::CopySettings> m_copies;  // the groups in copy mode
  std::map<long, std::wstring> m_reports;        // theirs, from the latest ConnectFrontEnd
};

ClassRegistration registration(CLSID_RenderEngine, &createObject<RenderEngine>);

}  // namespace
