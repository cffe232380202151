// The job: one combination, from a list of input files through its editing timeline to a
// finished output. Used once; the caller owns it and ends it with cleanUp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <Clipweave/Export.h>
#include <Clipweave/Group.h>
#include <Clipweave/InputFile.h>
#include <Clipweave/MediaFile.h>
#include <Clipweave/RunningObjectTable.h>
#include <platform/baseclasses/media_type.h>
#include <platform/des/timeline.h>
#include <platform/win32/sync.h>

class CWnd;

namespace ClipweaveLib {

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

  // Inspects the files and builds the timeline: one group per stream of the first file, each
  // file placed on every group in order, trimmed to its start and end.
  void initialize(const std::vector<InputFile>& inputFiles);
  bool initialized() const;  // eInitialised or later
  std::int64_t getTimelineDuration();  // 100-nanosecond units
  std::wstring getXML();
  // Stops a job that has not ended.
  void cancel();
  // Ends the job; for a job not ended yet, writes the message list to "Clipweave.log".
  void cleanUp();

 private:
  void _changeState(eClassState state);
  CMediaType _getGroupAudioMediaType() const;
  CMediaType _getGroupVideoMediaType(const MediaFiles& files) const;
  VideoInformation _getVideoInformation(const MediaFiles& files) const;
  int _getFPS(const CMediaType& videoType) const;
  void _initializeTimelineGroups(const MediaFiles& files, int fps, const CMediaType& audioType,
                                 const CMediaType& videoType);
  void _addMediaFilesToTimeline(const MediaFiles& files);
  void _addMediaFileToTimeline(const MediaFile& file, std::int64_t start, std::int64_t end);
  void _setErrorLog();

  CWnd* m_notificationWindow;  // the caller's; never released here
  CWnd* m_videoWindow;         // the caller's; never released here
  eClassState m_state;
  IAMTimelinePtr m_timeline;
  RunningObjectTable m_runningObjectTable;
  std::vector<Group> m_groups;  // index i is the timeline's group i
  IAMErrorLogPtr m_errorLog;
  CCriticalSection m_lock;
};

}  // namespace ClipweaveLib
