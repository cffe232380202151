// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ClipweaveTestDlg.h"

#include <QPainter>

#include "AboutDlg.h"
#include "AddFilesDLG.h"
#include "CombineFilesDLG.h"

namespace {
// Lets the user build an ordered list of media files with trim times, choose between preview and
// file output, and start the combination in a modal progress dialog. The members hold the state
// and the controls mirror it: UpdateData(true) reads the controls into the members,
// UpdateData(false) writes them back. Handlers that change the file list rebuild the list box from
// it, then let _updateControls decide what is enabled. That method looks only at members, so a
// handler reacting to a control must read the controls first.
const CString kMediaFilter = QStringLiteral("AVI Files (*.avi)|*.avi|All Files (*.*)|*.*||");
constexpr int kIconSize = 32;  // SM_CXICON, SM_CYICON
}  // namespace

CClipweaveTestDlg::CClipweaveTestDlg(QWidget* parent) : CDialog(findDialogTemplate(IDD), parent) {
  // Without an application object the icon is loaded directly, so the dialog can also be
  // constructed on its own.
  m_hIcon = AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : loadIcon(IDR_MAINFRAME);
  onClicked(IDC_ADD, &CClipweaveTestDlg::OnAdd);
  onClicked(IDC_BROWSE, &CClipweaveTestDlg::OnBrowse);
  onClicked(IDC_COMBINE, &CClipweaveTestDlg::OnCombineFiles);
  onClicked(IDC_DELETE, &CClipweaveTestDlg::OnDelete);
  // Both radio buttons share one handler, which reads back which of them is set.
  onClicked(IDC_PREVIEW, &CClipweaveTestDlg::OnRenderMethod);
  onClicked(IDC_TO_AVI, &CClipweaveTestDlg::OnRenderMethod);
}

void CClipweaveTestDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_ADD, m_addButton);
  DDX_Control(pDX, IDC_DELETE, m_deleteButton);
  DDX_Control(pDX, IDC_FILE_LIST, m_fileList);
  DDX_Control(pDX, IDC_PREVIEW, m_previewButton);
  DDX_Control(pDX, IDC_OUTPUT_FILE, m_outputFileEdit);
  DDX_Control(pDX, IDC_BROWSE, m_browseButton);
  DDX_Control(pDX, IDC_SHOW_XML, m_showXMLButton);
  DDX_Control(pDX, IDC_COMBINE, m_combineButton);
  // Names the first button of the radio group; the member receives the index within the group, so
  // preview gives 0 and AVI output gives 1.
  DDX_Radio(pDX, IDC_PREVIEW, m_renderMethod);
  DDX_Text(pDX, IDC_OUTPUT_FILE, m_outputFileName);
  DDX_Check(pDX, IDC_SHOW_XML, m_showXML);
}

BOOL CClipweaveTestDlg::OnInitDialog() {
  // The base call runs the first data exchange, which attaches the control members that
  // _updateControls needs below.
  CDialog::OnInitDialog();
  if (CMenu* pSysMenu = GetSystemMenu(false)) {
    const CString strAboutMenu = loadString(IDS_ABOUTBOX);
    if (!strAboutMenu.IsEmpty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
    }
  }
  SetIcon(m_hIcon, true);
  SetIcon(m_hIcon, false);
  _updateControls();
  return TRUE;
}

void CClipweaveTestDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  // The system uses the low four bits of a system command itself, so they are masked off before
  // comparing. IDM_ABOUTBOX must therefore have those bits clear.
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout(this);
    dlgAbout.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CClipweaveTestDlg::OnPaint() {
  if (!IsIconic()) return;  // the dialog paints itself
  QPainter painter(this);
  // Centres the icon, rounding an odd remainder up: a width of 47 gives (47 - 32 + 1) / 2 = 8.
  const int x = (width() - kIconSize + 1) / 2;
  const int y = (height() - kIconSize + 1) / 2;
  m_hIcon.paint(&painter, x, y, kIconSize, kIconSize);
}

void CClipweaveTestDlg::_updateControls() {
  m_outputFileEdit.EnableWindow(m_renderMethod == 1);
  m_browseButton.EnableWindow(m_renderMethod == 1);
  // An empty file list disables the button in both modes; an empty output name matters only when a
  // file is to be written.
  if (m_renderMethod == 0)
    m_combineButton.EnableWindow(!m_files.empty());
  else
    m_combineButton.EnableWindow(!m_files.empty() && !m_outputFileName.IsEmpty());
}

void CClipweaveTestDlg::_refreshFileList() {
  // Rebuilding from scratch, in list order, keeps each line number equal to the index in m_files,
  // on which OnDelete relies.
  m_fileList.ResetContent();
  for (const ClipweaveLib::InputFile& file : m_files) {
    CString line;
    // Only the name without its folder is shown, padded or cut to 16 characters so that the time
    // columns line up.
    line.Format(L"%16.16ls %10.2f %10.2f", PathFindFileNameW(file.filename.c_str()), file.start, file.end);
    m_fileList.AddString(line);
  }
}

std::vector<std::wstring> CClipweaveTestDlg::_selectMediaFiles() {
  std::vector<std::wstring> paths;
  // The toolkit's own dialog, which keeps the order of a multiple selection.
  CFileDialog dialog(true, CString(QStringLiteral("avi")), CString(), OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT,
                     kMediaFilter, this, 0, false);
  dialog.SetTitle(CString(QStringLiteral("Select 1 or more media files")));
  if (dialog.DoModal() == IDOK) {
    POSITION position = dialog.GetStartPosition();
    while (position) paths.push_back(dialog.GetNextPathName(position).wide());
  }
  return paths;
}

void CClipweaveTestDlg::OnAdd() {
  const std::vector<std::wstring> paths = _selectMediaFiles();
  if (paths.empty()) return;
  CAddFilesDLG dialog(this);
  dialog.m_startTime = 0;
  // A negative end time is exempt from the interval dialog's order check: start 5 with end -1 is
  // accepted, start 5 with end 3 is refused.
  dialog.m_endTime = -1;
  if (dialog.DoModal() == IDOK) {
    // The one interval applies to each of the selected files, which are appended in selection
    // order.
    for (const std::wstring& path : paths) m_files.emplace_back(path, dialog.m_startTime, dialog.m_endTime);
    _refreshFileList();
    UpdateData(false);
  }
  _updateControls();
}

void CClipweaveTestDlg::OnDelete() {
  const int index = m_fileList.GetCurSel();
  // Without a selection the index is negative and must not reach the erase below.
  if (index < 0) return;
  m_files.erase(m_files.begin() + index);
  _refreshFileList();
  UpdateData(false);
  _updateControls();
}

void CClipweaveTestDlg::OnBrowse() {
  CFileDialog dialog(false, CString(QStringLiteral("avi")), m_outputFileName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     kMediaFilter, this);
  if (dialog.DoModal() == IDOK) m_outputFileName = dialog.GetPathName();
  UpdateData(false);
  _updateControls();
}

void CClipweaveTestDlg::OnRenderMethod() {
  UpdateData(true);
  _updateControls();
}

void CClipweaveTestDlg::OnCombineFiles() {
  UpdateData(true);
  CCombineFilesDLG dialog(this);
  // The progress dialog works on its own copy of the list, which it can use again for a repeat.
  dialog.m_files = m_files;
  if (m_renderMethod != 0) {
    dialog.m_outputFileName = m_outputFileName;
    dialog.m_preview = false;
  } else {
    dialog.m_preview = true;
  }
  dialog.m_showXML = m_showXML != FALSE;
  dialog.DoModal();
}
