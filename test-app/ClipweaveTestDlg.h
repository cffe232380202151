// SPDX-License-Identifier: LGPL-2.1-or-later
// The main dialog (dialog 102): the ordered list of input files with their trim times, the
// render method, the output file and "Show XML"; "Combine Files" runs the progress dialog.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include <Clipweave/Clipweave.h>

#include "glue/afx.h"
#include "resource.h"

class CClipweaveTestDlg : public CDialog {
 public:
  enum { IDD = IDD_CLIPWEAVETEST_DIALOG };
  explicit CClipweaveTestDlg(QWidget* parent = nullptr);

  QIcon m_hIcon;
  CButton m_addButton;
  CButton m_deleteButton;
  CListBox m_fileList;  // line i shows m_files[i]
  CButton m_previewButton;
  CEdit m_outputFileEdit;
  CButton m_browseButton;
  CButton m_showXMLButton;
  CButton m_combineButton;
  int m_renderMethod = 0;  // 0: preview in a window, 1: write an AVI file
  CString m_outputFileName = QStringLiteral("output.avi");
  BOOL m_showXML = FALSE;
  std::deque<ClipweaveLib::InputFile> m_files;  // the files to join, in order

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnSysCommand(UINT nID, LPARAM lParam) override;
  void OnPaint() override;
  QIcon OnQueryDragIcon() const { return m_hIcon; }
  void OnAdd();
  void OnBrowse();
  void OnCombineFiles();
  void OnDelete();
  void OnRenderMethod();

 private:
  std::vector<std::wstring> _selectMediaFiles();
  void _refreshFileList();
  void _updateControls();
};
