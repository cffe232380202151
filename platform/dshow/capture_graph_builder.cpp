// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_CaptureGraphBuilder2: builds file output and chains of filters into a graph.
#include "../com/injected_fault.h"
#include "capture_graph_builder.h"

#include <mutex>

#include "../com/unknown_base.h"
#include "../com/class_registry.h"
#include "filters/avi_mux.h"
#include "filters/container_muxes.h"

namespace {

// The first unconnected pin of `filter` in `direction`; VFW_E_ALREADY_CONNECTED when the filter
// has such pins but all are taken, VFW_E_NOT_FOUND when it has none.
HRESULT freePin(IBaseFilter* filter, PIN_DIRECTION direction, IPinPtr& found) {
  found = nullptr;
  IEnumPinsPtr pins;
  HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr)) return hr;
  bool any = false;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    // The pointer takes over the reference that Next returned instead of adding one, so every way
    // out of this pass releases the pin.
    IPinPtr held(pin, false);
    PIN_DIRECTION d = PINDIR_INPUT;
    if (FAILED(held->QueryDirection(&d)) || d != direction) continue;
    any = true;
    IPinPtr peer;
    // A pin counts as free on this one result; any other answer, even another failure, leaves it
    // among the taken ones.
    if (held->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) {
      found = held;
      return S_OK;
    }
  }
  return any ? VFW_E_ALREADY_CONNECTED : VFW_E_NOT_FOUND;
}

// A subtype not listed gets the AVI name, so a new container needs a line here as well as a class
// from MultiplexerFor.
const wchar_t* muxName(REFGUID subtype) {
  if (subtype == MEDIASUBTYPE_Mp4) return L"MP4 Mux";
  if (subtype == MEDIASUBTYPE_QuickTime) return L"QuickTime Mux";
  if (subtype == MEDIASUBTYPE_Matroska) return L"Matroska Mux";
  if (subtype == MEDIASUBTYPE_WebM) return L"WebM Mux";
  return L"AVI Mux";
}

// Used by one thread at a time, as its caller builds one graph.
class CaptureGraphBuilder final : public CUnknown, public ICaptureGraphBuilder2 {
 public:
  CaptureGraphBuilder() : CUnknown(L"CaptureGraphBuilder2", nullptr) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_ICaptureGraphBuilder2) return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  STDMETHODIMP SetFiltergraph(IGraphBuilder* graph) override {
    PLATFORM_FAULT_POINT("ICaptureGraphBuilder2::SetFiltergraph");
    if (graph == nullptr) return E_POINTER;
    // The graph is set once: a second call is refused, and so is one that comes after
    // SetOutputFileName has made a graph of its own.
    if (m_graph) return E_UNEXPECTED;
    m_graph = graph;
    return S_OK;
  }

  STDMETHODIMP GetFiltergraph(IGraphBuilder** graph) override {
    if (graph == nullptr) return E_POINTER;
    *graph = m_graph;
    if (*graph == nullptr) return E_UNEXPECTED;
    (*graph)->AddRef();
    return S_OK;
  }

  STDMETHODIMP SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** multiplexer,
                                 IFileSinkFilter** sink) override {
    PLATFORM_FAULT_POINT("ICaptureGraphBuilder2::SetOutputFileName");
    if (type == nullptr || file == nullptr) return E_POINTER;
    // Cleared ahead of the steps below, so an error from them leaves null rather than an old
    // pointer.
    if (multiplexer != nullptr) *multiplexer = nullptr;
    if (sink != nullptr) *sink = nullptr;
    const CLSID muxClass = MultiplexerFor(*type);
    if (muxClass == GUID_NULL) return E_INVALIDARG;
    if (!m_graph) {
      HRESULT hr = m_graph.CreateInstance(CLSID_FilterGraph);
      if (FAILED(hr)) return hr;
    }
    IBaseFilterPtr mux, writer;
    HRESULT hr = mux.CreateInstance(muxClass);
    if (SUCCEEDED(hr)) hr = writer.CreateInstance(CLSID_FileWriter);
    IFileSinkFilterPtr fileSink(writer);
    // Success is tested first so that a failed creation keeps its own error code.
    if (SUCCEEDED(hr) && !fileSink) hr = E_NOINTERFACE;
    // The name goes in before either filter joins the graph, so a refused name leaves nothing to
    // remove.
    if (SUCCEEDED(hr)) hr = fileSink->SetFileName(file, nullptr);
    if (FAILED(hr)) return hr;

    // A name already in use is no failure: FilterGraph adds a second "AVI Mux" as "AVI Mux 0001"
    // and returns VFW_S_DUPLICATE_NAME, which passes this check.
    hr = m_graph->AddFilter(mux, muxName(*type));
    if (FAILED(hr)) return hr;
    hr = m_graph->AddFilter(writer, file);
    if (SUCCEEDED(hr)) {
      IPinPtr out, in;
      hr = freePin(mux, PINDIR_OUTPUT, out);
      if (SUCCEEDED(hr)) hr = freePin(writer, PINDIR_INPUT, in);
      // ConnectDirect tries just these two pins, where Connect could put a converter between them.
      if (SUCCEEDED(hr)) hr = m_graph->ConnectDirect(out, in, nullptr);
      // The writer is removed here because it joined the graph; had its AddFilter failed, only the
      // multiplexer would need removing, which the block below does in both cases.
      if (FAILED(hr)) m_graph->RemoveFilter(writer);
    }
    if (FAILED(hr)) {
      m_graph->RemoveFilter(mux);
      return hr;
    }
    // Detach passes the local reference to the caller; a pointer nobody asked for is released on
    // return, while the graph keeps its own.
    if (multiplexer != nullptr) *multiplexer = mux.Detach();
    if (sink != nullptr) *sink = fileSink.Detach();
    return S_OK;
  }

  STDMETHODIMP RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                            IBaseFilter* sink) override {
    PLATFORM_FAULT_POINT("ICaptureGraphBuilder2::RenderStream");
    if (source == nullptr) return E_POINTER;
    if (category != nullptr || type != nullptr) return E_NOTIMPL;
    if (!m_graph) return E_UNEXPECTED;
    if (sink == nullptr && intermediate == nullptr) return E_INVALIDARG;

    IPinPtr from(source);
    if (from) {
      // Starting from input means that a pin which fails to tell its direction is refused too.
      PIN_DIRECTION direction = PINDIR_INPUT;
      from->QueryDirection(&direction);
      if (direction != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    } else {
      IBaseFilterPtr filter(source);
      if (!filter) return E_NOINTERFACE;
      if (HRESULT hr = freePin(filter, PINDIR_OUTPUT, from); FAILED(hr)) return hr;
    }
    if (intermediate != nullptr) {
      IPinPtr in;
      HRESULT hr = freePin(intermediate, PINDIR_INPUT, in);
      if (SUCCEEDED(hr)) hr = m_graph->Connect(from, in);
      if (FAILED(hr)) return hr;
      if (sink == nullptr) return S_OK;
      // The chain goes on from the intermediate's output, so the last Connect serves both cases.
      // The link already made to the intermediate stays if a later step fails.
      hr = freePin(intermediate, PINDIR_OUTPUT, from);
      if (FAILED(hr)) return hr;
    }
    IPinPtr in;
    HRESULT hr = freePin(sink, PINDIR_INPUT, in);
    if (FAILED(hr)) return hr;
    return m_graph->Connect(from, in);
  }

 private:
  IGraphBuilderPtr m_graph;
};

ClassRegistration registration(CLSID_CaptureGraphBuilder2, &createObject<CaptureGraphBuilder>);

}  // namespace
