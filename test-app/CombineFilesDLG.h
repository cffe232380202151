// SPDX-License-Identifier: LGPL-2.1-or-later
// The progress dialog (dialog 131): runs one combination as it opens, lists the graph events
// and library messages, shows elapsed time, sample counts and progress; "Repeat" runs it again
// with a fresh job. UI thread only; MyCallback reaches it through posted messages.
#pragma once
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <Clipweave/Clipweave.h>

#include "MyCallback.h"
#include "ProgressInfo.h"
#include "glue/afx.h"
#include "resource.h"

class CCombineFilesDLG : public CDialog {
 public:
  enum { IDD = IDD_COMBINEFILES };
  explicit CCombineFilesDLG(QWidget* parent = nullptr);
  ~CCombineFilesDLG() override;

  CListBox m_messageList;
  CEdit m_elapsedTimeEdit;
  CEdit m_videoFramesEdit;
  CEdit m_mediaTimeEdit;
  CEdit m_audioBytesEdit;
  CProgressCtrl m_progress;
  CButton m_repeatButton;
  CString m_elapsedTime;
  CString m_mediaTime;
  CString m_videoFrames;
  CString m_audioBytes;
  std::deque<ClipweaveLib::InputFile> m_files;  // set by the caller
  CString m_outputFileName;                     // set by the caller for file output
  bool m_showXML = false;                       // set by the caller
  bool m_preview = false;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnDestroy() override;
  void OnRepeat();
  void OnSelchangeMessages();
  LRESULT OnGraphNotify(WPARAM wParam, LPARAM lParam);
  LRESULT OnPercentCompleted(WPARAM wParam, LPARAM lParam);
  LRESULT OnShowMessage(WPARAM wParam, LPARAM lParam);

 private:
  friend class CombineFilesDialogTest;

  void _combineFiles();
  void _cleanUp();  // only while m_combine is held
  void _showProgress(const ProgressInfo& info);
  std::wstring _getEventName(long code) const;
  static IBaseFilterPtr _getVideoCompressionFilter();
  static IBaseFilterPtr _getAudioCompressionFilter();

  ClipweaveLib::Clipweave* m_combine = nullptr;  // the current run's job, owned
  std::vector<MyCallback*> m_callbacks;          // the current run's, video first, owned
  bool m_running = false;  // from the start of rendering until EC_COMPLETE or clean-up
  std::map<long, std::wstring> m_eventNames;
  bool m_followMessages = true;  // each new line of 1023 becomes the selection
};
