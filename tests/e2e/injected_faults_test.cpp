// Every platform step the library checks, made to fail once through the class registry's
// injected faults: the library raises the step's text, releases what it holds (the leak
// checker of the sanitizer run sees the rest), the job can still be cleaned up, and a new job
// runs to its end afterwards.
#include <gtest/gtest.h>

#include <platform/com/injected_fault.h>
#include <platform/des/media_det.h>
#include <platform/des/render_engine.h>
#include <platform/des/xml2dex.h>
#include <platform/dshow/avi_mux.h>
#include <platform/dshow/sample_grabber.h>

#include "combination.h"
#include "library/raised.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;

struct Step {
  const char* text;      // the step text the library raises
  const char* function;  // where it raises it, after "ClipweaveLib::"
  FaultKind kind;
  GUID id;               // creation and query faults
  const char* call;      // call faults
  int skip;              // earlier occurrences of the same step that succeed
  bool compressed;       // the job asks for both compressors
};

constexpr Step creation(const char* text, const char* function, REFCLSID clsid, int skip = 0) {
  return {text, function, FaultKind::Creation, clsid, nullptr, skip, false};
}
constexpr Step query(const char* text, const char* function, REFIID iid, int skip = 0) {
  return {text, function, FaultKind::Query, iid, nullptr, skip, false};
}
constexpr Step call(const char* text, const char* function, const char* method, int skip = 0, bool compressed = false) {
  return {text, function, FaultKind::Call, GUID{}, method, skip, compressed};
}

// The job's input has a video and an audio stream, so two groups. The skips count the uses
// of a step before the one that should fail: the library's for its other group, and the
// platform's own (the render engine reads the timeline, adds one source filter per group and
// queries the graph; SetOutputFileName adds the multiplexer and the file writer). A change
// there shows as the wrong step text here.
const Step kSteps[] = {
    creation("CLSID_MediaDet", "MediaFile::initialize", CLSID_MediaDet),
    call("put_Filename", "MediaFile::initialize", "IMediaDet::put_Filename"),
    call("get_OutputStreams", "MediaFile::initialize", "IMediaDet::get_OutputStreams"),
    call("put_CurrentStream", "MediaFile::initialize", "IMediaDet::put_CurrentStream", 1),
    call("get_StreamLength", "MediaFile::initialize", "IMediaDet::get_StreamLength"),
    call("get_StreamMediaType", "MediaFile::initialize", "IMediaDet::get_StreamMediaType", 1),
    creation("CLSID_AMTimeline", "Clipweave::initialize", CLSID_AMTimeline),
    call("SetDefaultFPS", "Clipweave::initialize", "IAMTimeline::SetDefaultFPS"),
    query("IID_IAMSetErrorLog", "Clipweave::_setErrorLog", IID_IAMSetErrorLog),
    call("put_ErrorLog", "Clipweave::_setErrorLog", "IAMSetErrorLog::put_ErrorLog"),
    call("CreateEmptyNode", "Group::initialize", "IAMTimeline::CreateEmptyNode"),
    query("IID_IAMTimelineGroup", "Group::initialize", IID_IAMTimelineGroup),
    call("SetMediaType", "Group::initialize", "IAMTimelineGroup::SetMediaType"),
    call("AddGroup", "Group::initialize", "IAMTimeline::AddGroup"),
    call("CreateEmptyNode", "Group::initialize", "IAMTimeline::CreateEmptyNode", 1),
    query("IID_IAMTimelineComp", "Group::initialize", IID_IAMTimelineComp),
    call("VTrackInsBefore", "Group::initialize", "IAMTimelineComp::VTrackInsBefore", 1),
    query("IID_IAMTimelineTrack", "Group::initialize", IID_IAMTimelineTrack),
    call("CreateEmptyNode", "Group::add", "IAMTimeline::CreateEmptyNode", 4),
    call("SetStartStop", "Group::add", "IAMTimelineObj::SetStartStop"),
    query("IID_IAMTimelineSrc", "Group::add", IID_IAMTimelineSrc),
    call("SetMediaName", "Group::add", "IAMTimelineSrc::SetMediaName"),
    call("SetStreamNumber", "Group::add", "IAMTimelineSrc::SetStreamNumber", 1),
    call("SetMediaTimes", "Group::add", "IAMTimelineSrc::SetMediaTimes"),
    call("SrcAdd", "Group::add", "IAMTimelineTrack::SrcAdd", 1),
    call("FixMediaTimes", "Group::add", "IAMTimelineSrc::FixMediaTimes"),
    call("GetDuration", "Clipweave::getTimelineDuration", "IAMTimeline::GetDuration"),
    creation("CLSID_Xml2Dex", "Clipweave::getXML", CLSID_Xml2Dex),
    call("WriteXML", "Clipweave::getXML", "IXml2Dex::WriteXML"),
    creation("render engine", "Clipweave::_initializeRenderEngine", CLSID_RenderEngine),
    call("SetTimelineObject", "Clipweave::_initializeRenderEngine", "IRenderEngine::SetTimelineObject"),
    call("ConnectFrontEnd", "Clipweave::_initializeRenderEngine", "IRenderEngine::ConnectFrontEnd"),
    call("GetFilterGraph", "Clipweave::_initializeRenderEngine", "IRenderEngine::GetFilterGraph"),
    creation("CLSID_CaptureGraphBuilder2", "Clipweave::renderToAVI", CLSID_CaptureGraphBuilder2),
    call("SetFiltergraph", "Clipweave::renderToAVI", "ICaptureGraphBuilder2::SetFiltergraph"),
    call("SetOutputFileName", "Clipweave::renderToAVI", "ICaptureGraphBuilder2::SetOutputFileName"),
    query("IID_IConfigInterleaving", "Clipweave::renderToAVI", IID_IConfigInterleaving),
    call("INTERLEAVE_FULL", "Clipweave::renderToAVI", "IConfigInterleaving::put_Mode"),
    query("IID_IMediaEventSink", "Clipweave::renderToAVI", IID_IMediaEventSink, 4),
    call("GetGroupCount", "Clipweave::renderToAVI", "IAMTimeline::GetGroupCount", 2),
    call("GetGroup", "Clipweave::renderToAVI", "IAMTimeline::GetGroup", 4),
    query("IID_IAMTimelineGroup", "Clipweave::renderToAVI", IID_IAMTimelineGroup, 8),
    call("SetPreviewMode", "Clipweave::renderToAVI", "IAMTimelineGroup::SetPreviewMode", 1),
    call("GetGroupOutputPin", "Clipweave::renderToAVI", "IRenderEngine::GetGroupOutputPin", 1),
    call("EnumMediaTypes", "Clipweave::_isVideo", "IPin::EnumMediaTypes", 1),
    creation("CLSID_SampleGrabber", "Clipweave::_buildFilterGraph", CLSID_SampleGrabber, 1),
    call("SetCallback", "Clipweave::_buildFilterGraph", "ISampleGrabber::SetCallback"),
    query("IID_IBaseFilter", "Clipweave::_buildFilterGraph", IID_IBaseFilter, 2),
    call("AddFilter", "Clipweave::_buildFilterGraph", "IFilterGraph::AddFilter", 4),
    call("AddFilter", "Clipweave::_buildFilterGraph", "IFilterGraph::AddFilter", 5, true),
    call("RenderStream 1", "Clipweave::_buildFilterGraph", "ICaptureGraphBuilder2::RenderStream", 0, true),
    call("RenderStream 2", "Clipweave::_buildFilterGraph", "ICaptureGraphBuilder2::RenderStream", 1, true),
    call("RenderStream 2", "Clipweave::_buildFilterGraph", "ICaptureGraphBuilder2::RenderStream", 1),
    query("IMediaEventEx", "Clipweave::_enableEventNotification", IID_IMediaEventEx),
    call("SetNotifyWindow", "Clipweave::_enableEventNotification", "IMediaEventEx::SetNotifyWindow"),
    creation("CLSID_Xml2Dex", "Clipweave::_writeFilterGraph", CLSID_Xml2Dex, 1),
    call("WriteGrfFile", "Clipweave::_writeFilterGraph", "IXml2Dex::WriteGrfFile"),
    query("IID_IMediaControl", "Clipweave::_startRendering", IID_IMediaControl),
    call("Run", "Clipweave::_startRendering", "IMediaControl::Run"),
    call("GetEvent", "Clipweave::getEventCodes", "IMediaEventEx::GetEvent"),
    call("Stop", "Clipweave::_stopRendering", "IMediaControl::Stop"),
    call("SetNotifyWindow", "Clipweave::_disableEventNotification", "IMediaEventEx::SetNotifyWindow", 1),
    call("ScrapIt", "Clipweave::_cleanUpRenderEngine", "IRenderEngine::ScrapIt"),
};

IBaseFilterPtr videoCompressor() {
  IBaseFilterPtr filter;
  filter.CreateInstance(CLSID_ffdshowVideoEncoder);
  return filter;
}
IBaseFilterPtr audioCompressor() {
  return ClipweaveLib::findFilterByName(L"Microsoft ADPCM", CLSID_AudioCompressorCategory);
}

// A whole job, the way a caller's window runs it; the first library error ends it.
std::string runJob(Clipweave& job, const std::string& output, bool compressed) {
  static const UINT graphNotify = RegisterWindowMessageW(L"UWM_GraphNotify_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");
  CWnd window;
  window.Attach(combination::messageWindow());
  std::string error;
  try {
    job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
    job.getTimelineDuration();
    job.getXML();
    job.renderToAVI(fromUtf8(output), compressed ? &videoCompressor : nullptr, compressed ? &audioCompressor : nullptr,
                    nullptr, nullptr);
    job.startRendering(&window);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (bool ended = false; !ended && std::chrono::steady_clock::now() < deadline;) {
      MSG msg;
      if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if (msg.message != graphNotify) continue;
      std::vector<long> codes;
      job.onGraphNotify(codes, unsigned(msg.wParam), long(msg.lParam));
      for (long code : codes) ended = ended || code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT;
    }
    job.cleanUp();
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  DestroyWindow(window.Detach());
  return error;
}

void PrintTo(const Step& step, std::ostream* out) { *out << step.text << " in " << step.function; }

class InjectedFaults : public testing::TestWithParam<Step> {};

TEST_P(InjectedFaults, RaiseTheStepReleaseAndLeaveTheLibraryUsable) {
  const Step& step = GetParam();
  const auto folder = testing_media::scratch("injected_faults");
  const HRESULT failure = VFW_E_WRONG_STATE;
  {
    Clipweave job;
    std::string error;
    {
      const ScopedFault fault = step.kind == FaultKind::Call ? ScopedFault(step.call, failure, step.skip)
                                                             : ScopedFault(step.kind, step.id, failure, step.skip);
      error = runJob(job, (folder / "failed.avi").string(), step.compressed);
      EXPECT_TRUE(fault.fired()) << "the step never came";
    }
    const raised::Report report = raised::by([&] {
      if (!error.empty()) throw std::runtime_error(error);
    });
    EXPECT_EQ(report.message, raised::step(step.text, "The operation could not be performed because the filter is "
                                                      "in the wrong state. (0x80040227)"));
    EXPECT_EQ(report.function, std::string("ClipweaveLib::") + step.function);
    // Where cleanUp met the fault, it failed once; it works now, and so does destruction.
    EXPECT_NO_THROW(job.cleanUp());
  }
  Clipweave next;
  const std::string output = (folder / "next.avi").string();
  EXPECT_EQ(runJob(next, output, false), "");
  EXPECT_EQ(fixture::decodeMedia(output).frames.size(), 25u);
}

std::string nameOf(const testing::TestParamInfo<Step>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char* c = info.param.text; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, InjectedFaults, testing::ValuesIn(kSteps), nameOf);

}  // namespace
