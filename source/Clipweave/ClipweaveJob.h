// SPDX-License-Identifier: LGPL-2.1-or-later
// The job: one combination, from a list of input files through its editing timeline to a
// finished output. Used once; the caller owns it and ends it with cleanUp.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <Clipweave/Export.h>
#include <Clipweave/Group.h>
#include <Clipweave/InputFile.h>
#include <Clipweave/MediaFile.h>
#include <Clipweave/OutputDescription.h>
#include <Clipweave/RunningObjectTable.h>
#include <Clipweave/SampleGrabberCB.h>
#include <platform/baseclasses/media_type.h>
#include <platform/des/render_engine.h>
#include <platform/des/timeline.h>
#include <platform/dshow/capture_graph_builder.h>
#include <platform/dshow/media_control.h>
#include <platform/dshow/media_event.h>
#include <platform/win32/cwnd.h>
#include <platform/win32/sync.h>

namespace ClipweaveLib {

// Makes a compressor for one kind of group; an empty result means none.
using CompressorFactory = IBaseFilterPtr (*)();

// Every call comes from the caller's thread. m_lock, recursive, is held for the whole of
// cancel, cleanUp, getTimelineDuration and getXML.
class CLIPWEAVE_API Clipweave {
 public:
  // Compared by order: a job only moves forward, but for initialize passing through
  // eFilesAdded back to eInitialised.
  enum eClassState {
    eUninitialised = 0,
    eInitialised = 1,
    eFilesAdded = 2,
    eRenderMethodSelected = 3,
    eRendering = 4,
    eCancelled = 5,
    eCompleted = 6,
  };

  Clipweave();
  ~Clipweave();  // cleanUp, whose failures it swallows
  Clipweave(const Clipweave&) = delete;
  Clipweave& operator=(const Clipweave&) = delete;

  // Whether later files may differ from the first in their stream formats; call it before
  // initialize. Off (the default), every later file must have the first file's stream layout
  // and stream formats, or initialize raises "unexpected stream media type". On, later files
  // need only as many streams of each kind as the first file, in any order: sizes, rates,
  // codecs and stream order may differ, every group takes the stream of its kind that holds
  // its place among the file's streams of that kind (the first video stream to the first
  // video group) and converts it to its own type; a file lacking one is refused with a
  // message naming it and what it lacks.
  void acceptOtherFormats(bool accept);
  // Inspects the files and builds the timeline: one group per stream of the first file, each
  // file placed on every group in order, trimmed to its start and end.
  void initialize(const std::vector<InputFile>& inputFiles);
  bool initialized() const;  // eInitialised or later
  std::int64_t getTimelineDuration();  // 100-nanosecond units
  std::wstring getXML();
  // Selects file output: the render engine's graph, each group through a sample grabber
  // (calling the callback of its kind) and the compressor of its kind, if a factory is given,
  // into one AVI file. An output that is one of the inputs, by whatever path or link, is
  // refused before anything is written.
  void renderToAVI(const std::wstring& fileName, CompressorFactory videoCompressor,
                   CompressorFactory audioCompressor, IClipweaveCB* videoCallback, IClipweaveCB* audioCallback);
  // Selects file output as renderToAVI does, in the steps, states, callbacks, events and
  // failures it has, but into the container of `output` through the encoders it names, each
  // set to its quality. A container that cannot carry one of the codecs is refused before the
  // job changes: "The WebM container cannot hold H.264." Compressor failures carry the step
  // "Video Compressor" or "Audio Compressor". The video callback sees each picture as the
  // encoder takes it: bottom-up RGB24 for uncompressed and MPEG-4 output; for H.264, HEVC, AV1
  // and VP9 (here, or from renderToAVI's factories) 4:2:0, width x height x 3/2 bytes, the Y,
  // U and V planes one after another from the top row down, limited range, in the BT.709
  // matrix from 720 lines up and BT.601 below.
  void renderToFile(const std::wstring& fileName, const OutputDescription& output, IClipweaveCB* videoCallback,
                    IClipweaveCB* audioCallback);
  // After renderToFile with `copy`: one line per clip of each video group, in timeline order,
  // saying what was copied and what coded, and why a clip was coded whole: "a.mp4: 238
  // pictures copied, 12 coded", "b.webm: coded whole: it is VP9, not H.264". Empty otherwise.
  // The video callback sees the coded pictures, one sample each, in decoding order.
  std::wstring getCopyReport() const;
  // Selects the window preview: each video group into a windowless video renderer drawing
  // into its own area of `window`'s client area, every other group into the sound renderer,
  // each behind a sample grabber calling the callback of its kind.
  void renderToWindow(CWnd* window, IClipweaveCB* videoCallback, IClipweaveCB* audioCallback);
  // Where startRendering writes the graph file "debug.Clipweave.grf" and cleanUp the log file
  // "Clipweave.log": the current directory unless another folder is chosen here, before
  // startRendering; an empty name writes neither. Neither is ever written over one of the
  // job's inputs (refused as an output that is an input is) nor through a symbolic link.
  void setDiagnosticsFolder(const std::wstring& folder);
  // Runs the graph; its events reach `notificationWindow` as UWM_GraphNotify messages.
  void startRendering(CWnd* notificationWindow);
  // Answers one UWM_GraphNotify: drains the graph's events into `eventCodes` and acts on them.
  void onGraphNotify(std::vector<long>& eventCodes, unsigned int wParam, long lParam);
  void getEventCodes(std::vector<long>& eventCodes);
  // Stops a job that has not ended.
  void cancel();
  // Ends the job; for a job not ended yet, writes the message list to "Clipweave.log".
  void cleanUp();

 private:
  void _changeState(eClassState state);
  CMediaType _getGroupAudioMediaType() const;
  CMediaType _getGroupVideoMediaType(const MediaFiles& files) const;
  VideoInformation _getVideoInformation(const MediaFiles& files) const;
  double _getFPS(const CMediaType& videoType) const;
  void _initializeTimelineGroups(const MediaFiles& files, double fps, const CMediaType& audioType,
                                 const CMediaType& videoType);
  std::string _kindsOfStreamDiffer(const MediaFile& first, const MediaFile& later) const;
  void _addMediaFilesToTimeline(const MediaFiles& files);
  void _addMediaFileToTimeline(const MediaFile& file, std::int64_t start, std::int64_t end);
  void _setErrorLog();
  void _writeFilterGraph(const std::wstring& fileName);
  // With `copy`, every video group's pictures come coded, copied where a cut allows.
  void _initializeRenderEngine(const OutputDescription* copy = nullptr);
  HRESULT _checkOutputIsNoInput(const std::wstring& fileName);
  // File output into the multiplexer of `container`, with the compressor `compressorFor` makes
  // for a video group (true) or another group (false); an empty one means none. Its failures
  // name `function`, the public method that chose the output.
  void _renderToFile(const std::wstring& fileName, const GUID& container,
                     const std::function<IBaseFilterPtr(bool video)>& compressorFor, IClipweaveCB* videoCallback,
                     IClipweaveCB* audioCallback, const char* function, const OutputDescription* copy = nullptr);
  std::wstring _diagnosticsFile(const wchar_t* name) const;  // empty: none is written
  void _buildFilterGraph(ICaptureGraphBuilder2Ptr& builder, SampleGrabberCB* callback, const std::wstring& kind,
                         IPinPtr& source, IBaseFilterPtr& compressor, IBaseFilterPtr& sink);
  void _buildFilterGraph(ICaptureGraphBuilder2Ptr& builder, SampleGrabberCB* callback, const std::wstring& kind,
                         IPinPtr& source, IBaseFilterPtr& renderer);
  int _getVideoCount();
  void _getVideoDisplayAreas(std::deque<CRect>& areas);
  bool _isVideo(IPinPtr& pin);
  void _cleanUpRenderEngine();
  void _startRendering();
  void _stopRendering();
  void _enableEventNotification();
  void _disableEventNotification();
  void _postMessage(unsigned int message, unsigned int wParam, long lParam);
  void _postString(const wchar_t* text);

  CWnd* m_notificationWindow;  // the caller's; never released here
  CWnd* m_videoWindow;         // the caller's; never released here
  eClassState m_state;
  bool m_acceptOtherFormats;  // later files need the first file's kinds of stream only
  std::wstring m_diagnosticsFolder;  // "." until chosen; empty: no diagnostic files
  IAMTimelinePtr m_timeline;
  IGraphBuilderPtr m_graph;
  IMediaControlPtr m_mediaControl;
  IMediaEventExPtr m_mediaEvent;
  IRenderEnginePtr m_renderEngine;
  std::wstring m_copyReport;  // what the render engine copied and coded, for getCopyReport
  RunningObjectTable m_runningObjectTable;
  std::vector<Group> m_groups;  // index i is the timeline's group i
  std::vector<long> m_groupStreamNumbers;  // group i's stream among each file's of its kind
  IAMErrorLogPtr m_errorLog;
  CCriticalSection m_lock;
};

}  // namespace ClipweaveLib
