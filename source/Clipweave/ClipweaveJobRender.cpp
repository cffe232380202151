// The job's render methods: the render engine over the timeline, and for file output each
// group's chain of sample grabber, compressor and AVI multiplexer.
#include <Clipweave/ClipweaveJob.h>

#include <platform/com/com.h>
#include <platform/dshow/filters/avi_mux.h>
#include <platform/dshow/filters/sample_grabber.h>
#include <platform/win32/file_identity.h>

#include <Utility/ErrorReporting.h>

namespace ClipweaveLib {

void Clipweave::_initializeRenderEngine() {
  if (m_state >= eRenderMethodSelected) CLIPWEAVE_RAISE("Graph rendering has already been selected.");
  if (m_state == eUninitialised) CLIPWEAVE_RAISE("No files added to render.");
  _changeState(eRenderMethodSelected);
  m_renderEngine = nullptr;
  CLIPWEAVE_CHECK(CoCreateInstance(CLSID_RenderEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IRenderEngine,
                                   reinterpret_cast<void**>(&m_renderEngine)),
                  "render engine");
  CLIPWEAVE_CHECK(m_renderEngine->SetTimelineObject(m_timeline), "SetTimelineObject");
  CLIPWEAVE_CHECK(m_renderEngine->ConnectFrontEnd(), "ConnectFrontEnd");
  m_graph = nullptr;
  CLIPWEAVE_CHECK(m_renderEngine->GetFilterGraph(&m_graph), "GetFilterGraph");
  m_runningObjectTable.add(m_graph);
}

void Clipweave::renderToAVI(const std::wstring& fileName, CompressorFactory videoCompressor,
                            CompressorFactory audioCompressor, IClipweaveCB* videoCallback,
                            IClipweaveCB* audioCallback) {
  _initializeRenderEngine();
  CLIPWEAVE_CHECK(_checkOutputIsNoInput(fileName), "output file");
  ICaptureGraphBuilder2Ptr builder;
  CLIPWEAVE_CHECK(builder.CreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL),
                  "CLSID_CaptureGraphBuilder2");
  CLIPWEAVE_CHECK(builder->SetFiltergraph(m_graph), "SetFiltergraph");
  IBaseFilterPtr multiplexer;
  CLIPWEAVE_CHECK(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, _bstr_t(fileName), &multiplexer, nullptr),
                  "SetOutputFileName");
  IConfigInterleavingPtr interleaving;
  CLIPWEAVE_CHECK(multiplexer->QueryInterface(IID_IConfigInterleaving, reinterpret_cast<void**>(&interleaving)),
                  "IID_IConfigInterleaving");
  CLIPWEAVE_CHECK(interleaving->put_Mode(INTERLEAVE_FULL), "INTERLEAVE_FULL");
  IMediaEventSinkPtr eventSink;
  CLIPWEAVE_CHECK(m_graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&eventSink)),
                  "IID_IMediaEventSink");

  long groupCount = 0;
  CLIPWEAVE_CHECK(m_timeline->GetGroupCount(&groupCount), "GetGroupCount");
  for (long i = 0; i < groupCount; ++i) {
    IAMTimelineObjPtr object;
    CLIPWEAVE_CHECK(m_timeline->GetGroup(&object, i), "GetGroup");
    IAMTimelineGroupPtr group;
    CLIPWEAVE_CHECK(object->QueryInterface(IID_IAMTimelineGroup, reinterpret_cast<void**>(&group)),
                    "IID_IAMTimelineGroup");
    CLIPWEAVE_CHECK(group->SetPreviewMode(FALSE), "SetPreviewMode");
    IPinPtr pin;
    CLIPWEAVE_CHECK(m_renderEngine->GetGroupOutputPin(i, &pin), "GetGroupOutputPin");
    const bool video = _isVideo(pin);

    // The grabber's reference keeps the callback object alive; this one lasts for the call.
    auto* callback = new SampleGrabberCB();
    ISampleGrabberCBPtr keepAlive(static_cast<ISampleGrabberCB*>(callback));
    callback->initialize(m_groups[std::size_t(i)], video ? videoCallback : audioCallback, eventSink,
                         video ? EC_VideoFileComplete : EC_AudioFileComplete);
    const CompressorFactory factory = video ? videoCompressor : audioCompressor;
    IBaseFilterPtr compressor = factory != nullptr ? factory() : IBaseFilterPtr();
    _buildFilterGraph(builder, callback, video ? L"Video" : L"Audio", pin, compressor, multiplexer);
  }
}

// The file writer truncates its file as the graph starts, before a source has read a frame:
// an output that is one of the inputs, by whatever path or link, would destroy that input.
HRESULT Clipweave::_checkOutputIsNoInput(const std::wstring& fileName) {
  for (Group& group : m_groups)
    for (int k = 0; k < group.getCount(); ++k)
      if (isSameFile(fileName, group.file(k).getInputFile().filename)) return CLIPWEAVE_E_OUTPUT_IS_INPUT;
  return S_OK;
}

void Clipweave::_buildFilterGraph(ICaptureGraphBuilder2Ptr& builder, SampleGrabberCB* callback,
                                  const std::wstring& kind, IPinPtr& source, IBaseFilterPtr& compressor,
                                  IBaseFilterPtr& sink) {
  IBaseFilterPtr grabberFilter;
  if (callback != nullptr) {
    ISampleGrabberPtr grabber;
    CLIPWEAVE_CHECK(grabber.CreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL), "CLSID_SampleGrabber");
    CLIPWEAVE_CHECK(grabber->SetCallback(callback, 1), "SetCallback");
    CLIPWEAVE_CHECK(grabber->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&grabberFilter)),
                    "IID_IBaseFilter");
    CLIPWEAVE_CHECK(m_graph->AddFilter(grabberFilter, (kind + L" sample grabber").c_str()), "AddFilter");
  }
  if (compressor) {
    CLIPWEAVE_CHECK(m_graph->AddFilter(compressor, (kind + L" Compressor").c_str()), "AddFilter");
    CLIPWEAVE_CHECK(builder->RenderStream(nullptr, nullptr, source, grabberFilter, compressor), "RenderStream 1");
    CLIPWEAVE_CHECK(builder->RenderStream(nullptr, nullptr, compressor, nullptr, sink), "RenderStream 2");
  } else {
    CLIPWEAVE_CHECK(builder->RenderStream(nullptr, nullptr, source, grabberFilter, sink), "RenderStream 2");
  }
}

bool Clipweave::_isVideo(IPinPtr& pin) {
  IEnumMediaTypesPtr types;
  CLIPWEAVE_CHECK(pin->EnumMediaTypes(&types), "EnumMediaTypes");
  types->Reset();
  bool video = false;
  AM_MEDIA_TYPE* type = nullptr;
  while (!video && types->Next(1, &type, nullptr) == S_OK) {
    video = type->majortype == MEDIATYPE_Video;
    DeleteMediaType(type);
  }
  return video;
}

void Clipweave::_cleanUpRenderEngine() {
  if (!m_renderEngine) return;
  CLIPWEAVE_CHECK(m_renderEngine->ScrapIt(), "ScrapIt");
  m_runningObjectTable.remove();
  m_renderEngine = nullptr;
  m_graph = nullptr;
  m_timeline = nullptr;
}

}  // namespace ClipweaveLib
