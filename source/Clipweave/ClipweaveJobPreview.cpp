// SPDX-License-Identifier: LGPL-2.1-or-later
// The window preview render method: each video group through a sample grabber into a video
// mixing renderer drawing into its own area of the caller's window, every other group
// through a sample grabber into the sound renderer.
#include <Clipweave/ClipweaveJob.h>

#include <platform/com/com.h>
#include <platform/dshow/filters/sample_grabber.h>
#include <platform/dshow/filters/sound_renderer.h>
#include <platform/dshow/filters/video_renderer.h>

#include <Clipweave/DisplayAreas.h>
#include <Utility/ErrorReporting.h>
#include <VMR/VMR.h>

namespace ClipweaveLib {

// Builds the preview graph and leaves it stopped; startRendering runs it. The window is stored
// first because _getVideoDisplayAreas reads it back, and _initializeRenderEngine comes next
// because it supplies the graph and the output pins that the rest uses. The display areas are
// worked out before the loop, then every group's pin is connected to its renderer through the two
// _buildFilterGraph overloads. One index i addresses the timeline's group, the engine's output pin
// and the entry in m_groups, so these three must stay in the same order.
void Clipweave::renderToWindow(CWnd* window, IClipweaveCB* videoCallback, IClipweaveCB* audioCallback) {
  m_videoWindow = window;
  _initializeRenderEngine();
  ICaptureGraphBuilder2Ptr builder;
  CLIPWEAVE_CHECK(builder.CreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL),
                  "CLSID_CaptureGraphBuilder2");
  CLIPWEAVE_CHECK(builder->SetFiltergraph(m_graph), "SetFiltergraph");
  IMediaEventSinkPtr eventSink;
  CLIPWEAVE_CHECK(m_graph.QueryInterface(IID_IMediaEventSink, eventSink), "IID_IMediaEventSink");
  std::deque<CRect> areas;
  _getVideoDisplayAreas(areas);

  long groupCount = 0;
  CLIPWEAVE_CHECK(m_timeline->GetGroupCount(&groupCount), "GetGroupCount");
  // Counts video groups apart from i, starting one below the first area. With groups audio, video,
  // video it stays at -1 for the first, then picks areas 0 and 1.
  int video = -1;
  for (long i = 0; i < groupCount; ++i) {
    IAMTimelineObjPtr object;
    CLIPWEAVE_CHECK(m_timeline->GetGroup(&object, i), "GetGroup");
    IAMTimelineGroupPtr group;
    CLIPWEAVE_CHECK(object.QueryInterface(IID_IAMTimelineGroup, group), "IID_IAMTimelineGroup");
    CLIPWEAVE_CHECK(group->SetPreviewMode(TRUE), "SetPreviewMode");
    IPinPtr pin;
    CLIPWEAVE_CHECK(m_renderEngine->GetGroupOutputPin(i, &pin), "GetGroupOutputPin");

    // The grabber's reference keeps the callback object alive; this one lasts for the call.
    auto* callback = new SampleGrabberCB();
    ISampleGrabberCBPtr keepAlive(static_cast<ISampleGrabberCB*>(callback));
    IBaseFilterPtr renderer;
    if (_isVideo(pin)) {
      CLIPWEAVE_CHECK(renderer.CreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_ALL),
                      "CLSID_VideoMixingRenderer9");
      // A video mixing renderer takes its mode only while its pins are unconnected, so this comes
      // before _buildFilterGraph.
      vmrInitialize(renderer, m_videoWindow);
      callback->initialize(m_groups[std::size_t(i)], videoCallback, eventSink, EC_VideoFileComplete);
      _buildFilterGraph(builder, callback, L"Video", pin, renderer);
      ++video;
      vmrSetDisplayArea(renderer, &areas[std::size_t(video)]);
    } else {
      CLIPWEAVE_CHECK(renderer.CreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_ALL),
                      "CLSID_DefaultDirectSoundRenderer");
      callback->initialize(m_groups[std::size_t(i)], audioCallback, eventSink, EC_AudioFileComplete);
      _buildFilterGraph(builder, callback, L"Audio", pin, renderer);
    }
  }
}

// Passes an empty compressor on, which makes the other overload connect the grabber straight to
// the renderer. RenderStream expects its filters to be in the graph already, hence AddFilter
// first.
void Clipweave::_buildFilterGraph(ICaptureGraphBuilder2Ptr& builder, SampleGrabberCB* callback,
                                  const std::wstring& kind, IPinPtr& source, IBaseFilterPtr& renderer) {
  CLIPWEAVE_CHECK(m_graph->AddFilter(renderer, (kind + L" Renderer").c_str()), "AddFilter");
  IBaseFilterPtr noCompressor;
  _buildFilterGraph(builder, callback, kind, source, noCompressor, renderer);
}

// Uses the same _isVideo test as the loop in renderToWindow, so there is one area for each video
// renderer. The engine's front end must be connected, or there are no output pins to ask.
int Clipweave::_getVideoCount() {
  long groupCount = 0;
  CLIPWEAVE_CHECK(m_timeline->GetGroupCount(&groupCount), "GetGroupCount");
  int count = 0;
  for (long i = 0; i < groupCount; ++i) {
    IPinPtr pin;
    CLIPWEAVE_CHECK(m_renderEngine->GetGroupOutputPin(i, &pin), "GetGroupOutputPin");
    if (_isVideo(pin)) ++count;
  }
  return count;
}

void Clipweave::_getVideoDisplayAreas(std::deque<CRect>& areas) {
  RECT client{0, 0, 0, 0};
  // No window, or one that is gone: no room, and vmrInitialize refuses the window.
  GetClientRect(m_videoWindow != nullptr ? m_videoWindow->GetSafeHwnd() : nullptr, &client);
  // A client of 656 by 512 leaves 640 by 480 inside the margins. Three videos then give two rows
  // and two columns of 320 by 240 cells, and the third area starts at left 8, top 256. A zero
  // client still yields one empty area per video, so indexing holds.
  areas = videoDisplayAreas(client, _getVideoCount());
}

}  // namespace ClipweaveLib
