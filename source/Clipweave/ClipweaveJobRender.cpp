// SPDX-License-Identifier: LGPL-2.1-or-later
// The job's render methods: the render engine over the timeline, and for file output each
// group's chain of sample grabber, compressor and AVI multiplexer.
#include <Clipweave/ClipweaveJob.h>

#include <platform/baseclasses/coded_format.h>
#include <platform/com/com.h>
#include <platform/dshow/filters/avi_mux.h>
#include <platform/dshow/filters/compressors.h>
#include <platform/dshow/filters/container_muxes.h>
#include <platform/dshow/filters/encoders.h>
#include <platform/dshow/filters/sample_grabber.h>
#include <platform/win32/file_identity.h>

#include <Utility/ErrorReporting.h>

// The steps of file output raise in the name of the public method that asked for it.
#define OUTPUT_CHECK(expression, step)                                                                   \
  do {                                                                                                   \
    const HRESULT outputResult_ = (expression);                                                          \
    if (FAILED(outputResult_))                                                                           \
      ::ClipweaveLib::throwException(::ClipweaveLib::toString(outputResult_, step).c_str(), __FILE__,    \
                                     function, __LINE__);                                                \
  } while (0)

namespace ClipweaveLib {

// Turns the timeline into a connected front end whose output pins the render methods pick up, and
// publishes its graph in m_graph. The state check relies on the order of the state values and lets
// a job select one render method, after files were added. With a copy description, the video
// groups are told to hand over their coded pictures before the front end is connected, and their
// reports are collected after it. Callers add grabbers, compressors and a sink or renderers to
// that graph, and startRendering runs it.
void Clipweave::_initializeRenderEngine(const OutputDescription* copy) {
  if (m_state >= eRenderMethodSelected) CLIPWEAVE_RAISE("Graph rendering has already been selected.");
  if (m_state == eUninitialised) CLIPWEAVE_RAISE("No files added to render.");
  // The state moves on before anything is created, so a failure further down still uses up the
  // job's one selection.
  _changeState(eRenderMethodSelected);
  m_renderEngine = nullptr;
  m_copyReport.clear();
  CLIPWEAVE_CHECK(CoCreateInstance(CLSID_RenderEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IRenderEngine,
                                   reinterpret_cast<void**>(&m_renderEngine)),
                  "render engine");
  // The engine needs its timeline before ConnectFrontEnd, which builds the graph from it.
  CLIPWEAVE_CHECK(m_renderEngine->SetTimelineObject(m_timeline), "SetTimelineObject");
  std::vector<long> copied;  // the video groups
  IRenderEngineCopyPtr copying;
  if (copy != nullptr) {
    CLIPWEAVE_CHECK(m_renderEngine->QueryInterface(IID_IRenderEngineCopy, reinterpret_cast<void**>(&copying)),
                    "IID_IRenderEngineCopy");
    long groupCount = 0;
    CLIPWEAVE_CHECK(m_timeline->GetGroupCount(&groupCount), "GetGroupCount");
    for (long i = 0; i < groupCount; ++i) {
      IAMTimelineObjPtr object;
      CLIPWEAVE_CHECK(m_timeline->GetGroup(&object, i), "GetGroup");
      IAMTimelineGroupPtr group;
      CLIPWEAVE_CHECK(object->QueryInterface(IID_IAMTimelineGroup, reinterpret_cast<void**>(&group)),
                      "IID_IAMTimelineGroup");
      CMediaType type;
      CLIPWEAVE_CHECK(group->GetMediaType(&type), "GetMediaType");
      // The group's own media type decides here. _isVideo needs an output pin, and those exist
      // only once the front end is connected.
      if (type.majortype != MEDIATYPE_Video) continue;
      // Has to precede ConnectFrontEnd, which builds the sources according to it. Whatever is not
      // HEVC is requested as H.264; renderToFile has already refused the pairings that cannot be
      // copied.
      CLIPWEAVE_CHECK(copying->SetGroupCopy(i, copy->video == OutputDescription::Video::HEVC ? FOURCC_HEVC : FOURCC_H264,
                                            copy->quality, copy->preset.c_str()),
                      "SetGroupCopy");
      copied.push_back(i);
    }
  }
  CLIPWEAVE_CHECK(m_renderEngine->ConnectFrontEnd(), "ConnectFrontEnd");
  // Empty unless pictures are copied. The reports are joined in group order with nothing put
  // between them.
  for (long i : copied) {
    BSTR report = nullptr;
    CLIPWEAVE_CHECK(copying->GetCopyReport(i, &report), "GetCopyReport");
    if (report != nullptr) m_copyReport += report;
    // The string belongs to this caller once returned; SysFreeString accepts null, so a group
    // without a report needs no extra test.
    SysFreeString(report);
  }
  // Lets go of an earlier graph before the pointer's address is handed out to be overwritten.
  m_graph = nullptr;
  CLIPWEAVE_CHECK(m_renderEngine->GetFilterGraph(&m_graph), "GetFilterGraph");
  // Undone by remove() in _cleanUpRenderEngine.
  m_runningObjectTable.add(m_graph);
}

void Clipweave::renderToAVI(const std::wstring& fileName, CompressorFactory videoCompressor,
                            CompressorFactory audioCompressor, IClipweaveCB* videoCallback,
                            IClipweaveCB* audioCallback) {
  // Called once per group, so two video groups get a compressor filter each. A null factory gives
  // an empty pointer, and _buildFilterGraph then connects the grabber directly to the multiplexer.
  const auto compressorFor = [&](bool video) {
    const CompressorFactory factory = video ? videoCompressor : audioCompressor;
    return factory != nullptr ? factory() : IBaseFilterPtr();
  };
  // The last argument is the name that OUTPUT_CHECK puts into errors raised inside _renderToFile.
  _renderToFile(fileName, MEDIASUBTYPE_Avi, compressorFor, videoCallback, audioCallback,
                "ClipweaveLib::Clipweave::renderToAVI");
}

namespace {

// The encoder of a codec, set to the description's quality; none for what goes uncompressed.
IBaseFilterPtr encoderFor(const CLSID& clsid, int quality, std::int64_t bitRate, const std::wstring& preset,
                          const char* step) {
  // OUTPUT_CHECK reads a variable of exactly this name from the scope around it.
  const char* function = "ClipweaveLib::Clipweave::renderToFile";
  IBaseFilterPtr encoder;
  // GUID_NULL from encoderOf means no encoder. The empty pointer travels through compressorFor to
  // _buildFilterGraph, which leaves the compressor stage out.
  if (clsid == GUID_NULL) return encoder;
  OUTPUT_CHECK(encoder.CreateInstance(clsid), step);
  IEncoderSettingsPtr settings(encoder);
  if (!settings) return encoder;  // the older compressors have no settings
  OUTPUT_CHECK(settings->put_Quality(quality), step);
  OUTPUT_CHECK(settings->put_BitRate(bitRate), step);
  OUTPUT_CHECK(settings->put_Preset(preset.c_str()), step);
  return encoder;
}

// GUID_NULL stands for "no encoder" and is also the answer for a value outside the enumeration,
// which is therefore treated as uncompressed. A new codec needs its own case here.
CLSID encoderOf(OutputDescription::Video video) {
  switch (video) {
    case OutputDescription::Video::Uncompressed: return GUID_NULL;
    case OutputDescription::Video::MPEG4: return CLSID_ffdshowVideoEncoder;
    case OutputDescription::Video::H264: return CLSID_H264Encoder;
    case OutputDescription::Video::HEVC: return CLSID_HevcEncoder;
    case OutputDescription::Video::AV1: return CLSID_Av1Encoder;
    case OutputDescription::Video::VP9: return CLSID_Vp9Encoder;
  }
  return GUID_NULL;
}

// Follows the video overload: PCM and unlisted values give GUID_NULL, so the samples reach the
// multiplexer as they are.
CLSID encoderOf(OutputDescription::Audio audio) {
  switch (audio) {
    case OutputDescription::Audio::PCM: return GUID_NULL;
    case OutputDescription::Audio::ADPCM: return CLSID_MsAdpcmCompressor;
    case OutputDescription::Audio::AAC: return CLSID_AacEncoder;
    case OutputDescription::Audio::Opus: return CLSID_OpusEncoder;
  }
  return GUID_NULL;
}

// The subtype returned is what _renderToFile hands to SetOutputFileName, which chooses the
// multiplexer by it.
GUID containerOf(OutputDescription::Container container) {
  switch (container) {
    case OutputDescription::Container::AVI: return MEDIASUBTYPE_Avi;
    case OutputDescription::Container::MP4: return MEDIASUBTYPE_Mp4;
    case OutputDescription::Container::MOV: return MEDIASUBTYPE_QuickTime;
    case OutputDescription::Container::Matroska: return MEDIASUBTYPE_Matroska;
    case OutputDescription::Container::WebM: return MEDIASUBTYPE_WebM;
  }
  return GUID_NULL;
}

}  // namespace

// Checks the description, then lets _renderToFile do the work with an encoder chosen per group. A
// copying request has to pass both tests: the pairing must be one that can be copied, and the
// container must carry both codecs.
void Clipweave::renderToFile(const std::wstring& fileName, const OutputDescription& output,
                             IClipweaveCB* videoCallback, IClipweaveCB* audioCallback) {
  // A pairing the container cannot hold is refused before the job moves on, so the caller
  // can choose again.
  if (output.copy && !OutputDescription::copies(output.container, output.video))
    CLIPWEAVE_RAISE((std::string("Copied pictures go only as H.264 or HEVC into MP4, QuickTime MOV or Matroska, not as ") +
                     OutputDescription::name(output.video) + " into " + OutputDescription::name(output.container) + ".")
                        .c_str());
  // An entry is null when the container carries that codec and otherwise holds the codec's name.
  // Video stands first, so if neither fits, the error names the video codec.
  for (const char* codec : {OutputDescription::carries(output.container, output.video) ? nullptr
                                                                                      : OutputDescription::name(output.video),
                            OutputDescription::carries(output.container, output.audio) ? nullptr
                                                                                      : OutputDescription::name(output.audio)})
    if (codec != nullptr)
      CLIPWEAVE_RAISE((std::string("The ") + OutputDescription::name(output.container) + " container cannot hold " +
                       codec + ".")
                          .c_str());
  // Copied pictures come from the render engine already coded.
  const auto compressorFor = [&](bool video) {
    // An empty pointer connects the coded stream through the grabber straight to the multiplexer,
    // without a second encoding.
    if (video && output.copy) return IBaseFilterPtr();
    return video ? encoderFor(encoderOf(output.video), output.quality, output.videoBitRate, output.preset,
                              "Video Compressor")
                 : encoderFor(encoderOf(output.audio), -1, output.audioBitRate, L"", "Audio Compressor");
  };
  // The description is passed on only for copying; a null pointer tells _initializeRenderEngine to
  // leave the groups' pictures to be decoded and encoded. The pointer is used during this call and
  // not stored.
  _renderToFile(fileName, containerOf(output.container), compressorFor, videoCallback, audioCallback,
                "ClipweaveLib::Clipweave::renderToFile", output.copy ? &output : nullptr);
}

// Filled by _initializeRenderEngine while a copying render is set up, and emptied there at the
// start of each selection. It stays empty for renders that copy nothing.
std::wstring Clipweave::getCopyReport() const { return m_copyReport; }

// Shared by renderToAVI and renderToFile, which differ in container, compressors and the name used
// in errors. It creates one multiplexer, then runs a chain from each group's output pin into it.
// Nothing is written yet: the graph stays stopped until startRendering.
void Clipweave::_renderToFile(const std::wstring& fileName, const GUID& container,
                              const std::function<IBaseFilterPtr(bool video)>& compressorFor,
                              IClipweaveCB* videoCallback, IClipweaveCB* audioCallback, const char* function,
                              const OutputDescription* copy) {
  _initializeRenderEngine(copy);
  // Comes before the builder sets up a file writer for this name.
  OUTPUT_CHECK(_checkOutputIsNoInput(fileName), "output file");
  ICaptureGraphBuilder2Ptr builder;
  OUTPUT_CHECK(builder.CreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL),
                  "CLSID_CaptureGraphBuilder2");
  // Ties the builder to the engine's graph, so the new filters join the one that already holds the
  // sources.
  OUTPUT_CHECK(builder->SetFiltergraph(m_graph), "SetFiltergraph");
  IBaseFilterPtr multiplexer;
  // Creates the multiplexer and the file writer behind it, adds both to the graph and connects
  // them. That is why later code adds grabbers and compressors but not the sink.
  OUTPUT_CHECK(builder->SetOutputFileName(&container, _bstr_t(fileName), &multiplexer, nullptr),
                  "SetOutputFileName");
  IConfigInterleavingPtr interleaving;
  OUTPUT_CHECK(multiplexer->QueryInterface(IID_IConfigInterleaving, reinterpret_cast<void**>(&interleaving)),
                  "IID_IConfigInterleaving");
  // Has to be set while the graph is stopped. A multiplexer without the interleaving interface
  // ends the render at the query above.
  OUTPUT_CHECK(interleaving->put_Mode(INTERLEAVE_FULL), "INTERLEAVE_FULL");
  IMediaEventSinkPtr eventSink;
  OUTPUT_CHECK(m_graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&eventSink)),
                  "IID_IMediaEventSink");

  long groupCount = 0;
  OUTPUT_CHECK(m_timeline->GetGroupCount(&groupCount), "GetGroupCount");
  for (long i = 0; i < groupCount; ++i) {
    IAMTimelineObjPtr object;
    OUTPUT_CHECK(m_timeline->GetGroup(&object, i), "GetGroup");
    IAMTimelineGroupPtr group;
    OUTPUT_CHECK(object->QueryInterface(IID_IAMTimelineGroup, reinterpret_cast<void**>(&group)),
                    "IID_IAMTimelineGroup");
    // The counterpart of the TRUE in renderToWindow: this output goes to a file, not to a screen.
    OUTPUT_CHECK(group->SetPreviewMode(FALSE), "SetPreviewMode");
    IPinPtr pin;
    OUTPUT_CHECK(m_renderEngine->GetGroupOutputPin(i, &pin), "GetGroupOutputPin");
    const bool video = _isVideo(pin);

    // The grabber's reference keeps the callback object alive; this one lasts for the call.
    auto* callback = new SampleGrabberCB();
    ISampleGrabberCBPtr keepAlive(static_cast<ISampleGrabberCB*>(callback));
    // m_groups is indexed like the timeline's groups, so both must be filled in the same order.
    // The completion code tells onGraphNotify that a file of this kind has finished.
    callback->initialize(m_groups[std::size_t(i)], video ? videoCallback : audioCallback, eventSink,
                         video ? EC_VideoFileComplete : EC_AudioFileComplete);
    IBaseFilterPtr compressor = compressorFor(video);
    _buildFilterGraph(builder, callback, video ? L"Video" : L"Audio", pin, compressor, multiplexer);
  }
}

// The file writer truncates its file as the graph starts, before a source has read a frame:
// an output that is one of the inputs, by whatever path or link, would destroy that input.
HRESULT Clipweave::_checkOutputIsNoInput(const std::wstring& fileName) {
  // Compares the name with every file of every group and stops at the first match. It returns a
  // code instead of raising, so that _renderToFile and _writeFilterGraph can each report the
  // refusal in their own name.
  for (Group& group : m_groups)
    for (int k = 0; k < group.getCount(); ++k)
      if (isSameFile(fileName, group.file(k).getInputFile().filename)) return CLIPWEAVE_E_OUTPUT_IS_INPUT;
  return S_OK;
}

// Connects source, grabber, compressor and sink in that order, leaving out the grabber when there
// is no callback and the compressor when its pointer is empty. The sink must already be in the
// graph: SetOutputFileName puts the multiplexer there, and the preview overload adds the renderer.
void Clipweave::_buildFilterGraph(ICaptureGraphBuilder2Ptr& builder, SampleGrabberCB* callback,
                                  const std::wstring& kind, IPinPtr& source, IBaseFilterPtr& compressor,
                                  IBaseFilterPtr& sink) {
  IBaseFilterPtr grabberFilter;
  if (callback != nullptr) {
    ISampleGrabberPtr grabber;
    CLIPWEAVE_CHECK(grabber.CreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL), "CLSID_SampleGrabber");
    // The 1 selects the callback's BufferCB method; 0 would select SampleCB.
    CLIPWEAVE_CHECK(grabber->SetCallback(callback, 1), "SetCallback");
    CLIPWEAVE_CHECK(grabber->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&grabberFilter)),
                    "IID_IBaseFilter");
    CLIPWEAVE_CHECK(m_graph->AddFilter(grabberFilter, (kind + L" sample grabber").c_str()), "AddFilter");
  }
  if (compressor) {
    CLIPWEAVE_CHECK(m_graph->AddFilter(compressor, (kind + L" Compressor").c_str()), "AddFilter");
    // RenderStream takes one filter between its two ends, so grabber and compressor need two
    // calls. The first ends at the compressor and the second starts from it, which lets the
    // callback see samples before they are compressed.
    CLIPWEAVE_CHECK(builder->RenderStream(nullptr, nullptr, source, grabberFilter, compressor), "RenderStream 1");
    CLIPWEAVE_CHECK(builder->RenderStream(nullptr, nullptr, compressor, nullptr, sink), "RenderStream 2");
  } else {
    // A null grabber filter is accepted here and means a direct connection. For copied pictures
    // the grabber passes on coded samples.
    CLIPWEAVE_CHECK(builder->RenderStream(nullptr, nullptr, source, grabberFilter, sink), "RenderStream 2");
  }
}

// A pin counts as video as soon as one of the types it offers is video. Everything else, including
// a pin that offers no types, is handled as audio by the callers.
bool Clipweave::_isVideo(IPinPtr& pin) {
  IEnumMediaTypesPtr types;
  CLIPWEAVE_CHECK(pin->EnumMediaTypes(&types), "EnumMediaTypes");
  types->Reset();
  bool video = false;
  AM_MEDIA_TYPE* type = nullptr;
  // The flag is tested first, so no further type is fetched once the answer is known. Next returns
  // S_FALSE at the end, which is a success code, hence the comparison with S_OK.
  while (!video && types->Next(1, &type, nullptr) == S_OK) {
    video = type->majortype == MEDIATYPE_Video;
    // Next allocates each type for the caller, so it is freed before the pointer is reused.
    DeleteMediaType(type);
  }
  return video;
}

// The engine is scrapped while the graph is still referenced, the table entry is removed next, and
// the references go last. A second call finds no engine and does nothing. The timeline is released
// too, so the job cannot be rendered again from it.
void Clipweave::_cleanUpRenderEngine() {
  if (!m_renderEngine) return;
  CLIPWEAVE_CHECK(m_renderEngine->ScrapIt(), "ScrapIt");
  m_runningObjectTable.remove();
  m_renderEngine = nullptr;
  m_graph = nullptr;
  m_timeline = nullptr;
}

}  // namespace ClipweaveLib
