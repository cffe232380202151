// SPDX-License-Identifier: LGPL-2.1-or-later
// Every platform step the library checks, made to fail once through the class registry's
// injected faults: the library raises the step's text, releases what it holds (the leak
// checker of the sanitizer run sees the rest), the job can still be cleaned up, and a new job
// runs to its end afterwards. Preview jobs run headless: a plain window keeps what is
// presented, and SDL's disk driver plays the sound into a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <platform/com/injected_fault.h>
#include <platform/des/media_det.h>
#include <platform/des/render_engine.h>
#include <platform/des/xml2dex.h>
#include <platform/dshow/filters/avi_mux.h>
#include <platform/dshow/filters/sample_grabber.h>
#include <platform/dshow/filters/sound_renderer.h>
#include <platform/dshow/filters/video_renderer.h>

#include "combination.h"
#include "library/raised.h"
#include "preview_support.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;

// How the job renders: to an AVI file, with or without both compressors, or into a window.
enum class Method { file, compressedFile, window };

struct Step {
  const char* text;      // the step text the library raises
  const char* function;  // where it raises it, after "ClipweaveLib::"
  FaultKind kind;
  GUID id;               // creation and query faults
  const char* call;      // call faults
  int skip;              // earlier occurrences of the same step that succeed
  Method method;
};

constexpr Step creation(const char* text, const char* function, REFCLSID clsid, int skip = 0) {
  return {text, function, FaultKind::Creation, clsid, nullptr, skip, Method::file};
}
constexpr Step query(const char* text, const char* function, REFIID iid, int skip = 0) {
  return {text, function, FaultKind::Query, iid, nullptr, skip, Method::file};
}
constexpr Step call(const char* text, const char* function, const char* method, int skip = 0) {
  return {text, function, FaultKind::Call, GUID{}, method, skip, Method::file};
}
// The same step met while the job renders with both compressors, or to a window.
constexpr Step compressed(Step step) {
  step.method = Method::compressedFile;
  return step;
}
constexpr Step inWindow(Step step) {
  step.method = Method::window;
  return step;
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
    compressed(call("AddFilter", "Clipweave::_buildFilterGraph", "IFilterGraph::AddFilter", 5)),
    compressed(call("RenderStream 1", "Clipweave::_buildFilterGraph", "ICaptureGraphBuilder2::RenderStream")),
    compressed(call("RenderStream 2", "Clipweave::_buildFilterGraph", "ICaptureGraphBuilder2::RenderStream", 1)),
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
    // The preview: the graph steps of renderToWindow, its renderers and their controls. The
    // skips count, besides the other group's uses, the render engine's own (as above) and
    // _getVideoCount's, which asks for the groups and their pins before the graph is built.
    inWindow(creation("CLSID_CaptureGraphBuilder2", "Clipweave::renderToWindow", CLSID_CaptureGraphBuilder2)),
    inWindow(call("SetFiltergraph", "Clipweave::renderToWindow", "ICaptureGraphBuilder2::SetFiltergraph")),
    inWindow(query("IID_IMediaEventSink", "Clipweave::renderToWindow", IID_IMediaEventSink, 2)),
    inWindow(call("GetGroupCount", "Clipweave::_getVideoCount", "IAMTimeline::GetGroupCount", 2)),
    inWindow(call("GetGroupOutputPin", "Clipweave::_getVideoCount", "IRenderEngine::GetGroupOutputPin", 1)),
    inWindow(call("GetGroupCount", "Clipweave::renderToWindow", "IAMTimeline::GetGroupCount", 3)),
    inWindow(call("GetGroup", "Clipweave::renderToWindow", "IAMTimeline::GetGroup", 4)),
    inWindow(query("IID_IAMTimelineGroup", "Clipweave::renderToWindow", IID_IAMTimelineGroup, 8)),
    inWindow(call("SetPreviewMode", "Clipweave::renderToWindow", "IAMTimelineGroup::SetPreviewMode", 1)),
    // The video group's renderer is in the graph when the audio group's pin is asked for.
    inWindow(call("GetGroupOutputPin", "Clipweave::renderToWindow", "IRenderEngine::GetGroupOutputPin", 3)),
    inWindow(creation("CLSID_VideoMixingRenderer9", "Clipweave::renderToWindow", CLSID_VideoMixingRenderer9)),
    inWindow(creation("CLSID_DefaultDirectSoundRenderer", "Clipweave::renderToWindow", CLSID_DSoundRender)),
    // The renderers are created as IUnknown and then asked for IBaseFilter; between them
    // comes the video group's sample grabber.
    inWindow(query("CLSID_VideoMixingRenderer9", "Clipweave::renderToWindow", IID_IBaseFilter)),
    inWindow(query("CLSID_DefaultDirectSoundRenderer", "Clipweave::renderToWindow", IID_IBaseFilter, 2)),
    inWindow(query("IID_IVMRFilterConfig9", "vmrInitialize", IID_IVMRFilterConfig9)),
    inWindow(call("SetRenderingMode", "vmrInitialize", "IVMRFilterConfig9::SetRenderingMode")),
    inWindow(query("IID_IVMRWindowlessControl9", "vmrInitialize", IID_IVMRWindowlessControl9)),
    inWindow(call("SetVideoClippingWindow", "vmrInitialize", "IVMRWindowlessControl9::SetVideoClippingWindow")),
    inWindow(call("SetBorderColor", "vmrInitialize", "IVMRWindowlessControl9::SetBorderColor")),
    // The Video Renderer, after the render engine's two sources.
    inWindow(call("AddFilter", "Clipweave::_buildFilterGraph", "IFilterGraph::AddFilter", 2)),
    // The graph's IMediaEventSink for the joining Video Renderer, after the sources' and the
    // library's own: a filter that could never report its end is refused, not left to hang.
    inWindow(query("AddFilter", "Clipweave::_buildFilterGraph", IID_IMediaEventSink, 3)),
    inWindow(call("RenderStream 2", "Clipweave::_buildFilterGraph", "ICaptureGraphBuilder2::RenderStream")),
    inWindow(query("IID_IVMRWindowlessControl9", "vmrGetVideoSize", IID_IVMRWindowlessControl9, 1)),
    inWindow(call("GetNativeVideoSize", "vmrGetVideoSize", "IVMRWindowlessControl9::GetNativeVideoSize")),
    // The second IID_IVMRFilterConfig9 is vmrGetVideoSize's test of the renderer, whose failure
    // means "no video mixing renderer": the video is given an empty place, and nothing is raised.
    inWindow(query("IID_IVMRFilterConfig9", "vmrSetDisplayArea", IID_IVMRFilterConfig9, 2)),
    inWindow(query("IID_IVMRWindowlessControl9", "vmrSetDisplayArea", IID_IVMRWindowlessControl9, 2)),
    inWindow(call("SetVideoPosition", "vmrSetDisplayArea", "IVMRWindowlessControl9::SetVideoPosition")),
    // The Audio Renderer, after the Video sample grabber.
    inWindow(call("AddFilter", "Clipweave::_buildFilterGraph", "IFilterGraph::AddFilter", 4)),
    inWindow(call("RenderStream 2", "Clipweave::_buildFilterGraph", "ICaptureGraphBuilder2::RenderStream", 1)),
};

IBaseFilterPtr videoCompressor() {
  IBaseFilterPtr filter;
  filter.CreateInstance(CLSID_ffdshowVideoEncoder);
  return filter;
}
IBaseFilterPtr audioCompressor() {
  return ClipweaveLib::findFilterByName(L"Microsoft ADPCM", CLSID_AudioCompressorCategory);
}

struct JobRun {
  std::string error;       // the first library error, "" when none came
  bool completed = false;  // the graph ran to EC_COMPLETE
};

// A whole job, the way a caller's window runs it; the first library error ends it. A preview
// draws into a plain window of its own. `video`, when given, hears the video group's samples;
// the caller keeps it until the job is gone, since a failed job may still be running.
JobRun runJob(Clipweave& job, const std::string& output, Method method, combination::Recorder* video = nullptr) {
  CWnd window, videoWindow;
  window.Attach(combination::messageWindow());
  if (method == Method::window) videoWindow.Attach(preview_support::plainWindow(640, 480));
  JobRun run;
  try {
    job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
    job.getTimelineDuration();
    job.getXML();
    if (method == Method::window) {
      job.renderToWindow(&videoWindow, video, nullptr);
    } else {
      const bool compressed = method == Method::compressedFile;
      job.renderToAVI(fromUtf8(output), compressed ? &videoCompressor : nullptr,
                      compressed ? &audioCompressor : nullptr, video, nullptr);
    }
    job.startRendering(&window);
    graph_events::answer(job, std::chrono::steady_clock::now() + std::chrono::seconds(120),
                         [&](long code) { run.completed = run.completed || code == EC_COMPLETE; });
    job.cleanUp();
  } catch (const std::runtime_error& e) {
    run.error = e.what();
  }
  DestroyWindow(window.Detach());
  if (videoWindow.m_hWnd != nullptr) DestroyWindow(videoWindow.Detach());
  return run;
}

void PrintTo(const Step& step, std::ostream* out) { *out << step.text << " in " << step.function; }

class InjectedFaults : public testing::TestWithParam<Step> {};

TEST_P(InjectedFaults, RaiseTheStepReleaseAndLeaveTheLibraryUsable) {
  const Step& step = GetParam();
  const auto folder = testing_media::scratch("injected_faults");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (folder / "played.raw").c_str(), 1);
  const HRESULT failure = VFW_E_WRONG_STATE;
  {
    Clipweave job;
    std::string error;
    {
      const ScopedFault fault = step.kind == FaultKind::Call ? ScopedFault(step.call, failure, step.skip)
                                                             : ScopedFault(step.kind, step.id, failure, step.skip);
      error = runJob(job, (folder / "failed.avi").string(), step.method).error;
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
  // A new job of the same kind, uncompressed, runs to its end.
  combination::Recorder video;
  Clipweave next;
  const std::string output = (folder / "next.avi").string();
  const Method method = step.method == Method::window ? Method::window : Method::file;
  const JobRun run = runJob(next, output, method, &video);
  EXPECT_EQ(run.error, "");
  EXPECT_TRUE(run.completed);
  const auto runs = video.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].second, 25) << "every picture reached the video group's callback";
  if (method == Method::file) {
    EXPECT_EQ(fixture::decodeMedia(output).frames.size(), 25u);
  }
}

// The finished file failing to take its name, at the end or at a stop: the run says so, the
// earlier file of that name is left as it was and nothing else is left in the folder.
TEST(InjectedFaults, TheRenameFailingLeavesTheEarlierFile) {
  const auto folder = testing_media::scratch("injected_rename");
  const std::string output = (folder / "out.avi").string();
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "at the end");
    testing_media::writeBytes(output, "an earlier file");
    std::wstring reported;
    DebugSink previous = setDebugSink([&](std::wstring_view text) { reported += text; });
    {
      const ScopedFault fault("OutputFile::rename", HRESULT_WRITE_FAULT);
      Clipweave job;
      if (stopped) {
        job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 6)});
        job.renderToAVI(fromUtf8(output), nullptr, nullptr, nullptr, nullptr);
        CWnd window;
        window.Attach(combination::messageWindow());
        job.startRendering(&window);
        job.cancel();
        job.cleanUp();
        DestroyWindow(window.Detach());
      } else {
        const JobRun run = runJob(job, output, Method::file);
        EXPECT_EQ(run.error, "");
        EXPECT_FALSE(run.completed);
      }
      EXPECT_TRUE(fault.fired());
    }
    setDebugSink(previous);
    EXPECT_NE(reported.find(L"The system cannot write to the specified device."), std::wstring::npos) << toUtf8(reported);
    std::ifstream in(output, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier file");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  }
}

std::string nameOf(const testing::TestParamInfo<Step>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char* c = info.param.text; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, InjectedFaults, testing::ValuesIn(kSteps), nameOf);

}  // namespace
